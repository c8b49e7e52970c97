// The plug-in's cost over its signal chain: the real .clap processing stereo
// 48 kHz audio through the test host with every stage on, next to a bare
// tarrow_dsp::Chain with the same settings, both as real-time factors. Also
// the chain's real delay through the plug-in (impulse in, output peak), with
// the default settings and with every stage on, against the 64 samples the
// latency extension reports.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tarrow_dsp/testing/chain_rig.hpp"
#include "clap_abi/clap_abi.hpp"
#include "clap_test_host/driver.hpp"
#include "tarrow_dsp/chain.hpp"

namespace {

using namespace clap_abi;
using clap_test_host::AudioPortBuffers;
using clap_test_host::InputEventList;
using clap_test_host::OutputEventList;
using clap_test_host::PluginInstance;
using clap_test_host::TestHost;

constexpr double kRate = 48000.0;
constexpr std::uint32_t kMaxFrames = 4096;

void set_realtime_counters(benchmark::State& state, std::size_t frames_per_iteration) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frames_per_iteration));
  state.counters["audio_s_per_cpu_s"] = benchmark::Counter(static_cast<double>(frames_per_iteration) / kRate,
                                                           benchmark::Counter::kIsIterationInvariantRate);
}

std::vector<float> pluck(std::size_t n) {
  std::vector<float> v(n);
  chain_rig::fill_pluck(v, static_cast<float>(kRate), 1);
  return v;
}

std::string number(float v) { return fmt::format("{}", v); }

// A saved-state document holding exactly the chain's controls and switches
// (both in the store's order), so the plug-in runs what the bare chain runs.
std::string document_of(const tarrow_dsp::Chain& chain) {
  std::string doc = "{\"bypass\":false,\"params\":[";
  for (std::size_t i = 0; i < chain.controls.size(); ++i) doc += (i ? "," : "") + number(chain.controls[i]);
  doc += "],\"switches\":[";
  for (std::size_t i = 0; i < chain.switches.size(); ++i) doc += (i ? "," : "") + number(chain.switches[i]);
  return doc + "],\"ui_state\":\"\"}";
}

std::unique_ptr<tarrow_dsp::Chain> rig_chain(bool metronome) {
  auto chain = std::make_unique<tarrow_dsp::Chain>(static_cast<float>(kRate));
  chain_rig::all_on(*chain);
  if (!metronome) chain_rig::set(*chain, "metro.on", 0.0f);
  return chain;
}

struct Plugin {
  TestHost host{"tarrow-bench-host"};
  std::unique_ptr<PluginInstance> instance;
  const clap_plugin* plugin = nullptr;

  // `document` empty: the defaults of a fresh instance.
  explicit Plugin(const std::string& document) {
    std::string error;
    instance = PluginInstance::create(QUILLON_TARROW_CLAP_PATH, "com.quillon.tarrow", host, error);
    if (instance == nullptr) throw std::runtime_error(error);
    plugin = instance->plugin();
    if (!document.empty()) {
      const auto* state = instance->extension<clap_plugin_state>(CLAP_EXT_STATE);
      clap_test_host::MemoryIStream in(std::vector<std::uint8_t>(document.begin(), document.end()));
      if (state == nullptr || !state->load(plugin, in.stream())) throw std::runtime_error("state load failed");
    }
    if (!plugin->activate(plugin, kRate, 1, kMaxFrames) || !plugin->start_processing(plugin)) {
      throw std::runtime_error("activation failed");
    }
  }
  ~Plugin() {
    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
  }
};

// One stereo-out host block: ports, empty event lists, the process call.
struct HostBlock {
  HostBlock(std::uint32_t input_channels, std::uint32_t frames_count)
      : frames(frames_count), in(input_channels, frames_count), out(2, frames_count) {
    in_buffer = in.buffer();
    out_buffer = out.buffer();
  }
  clap_process_status run(const clap_plugin* plugin) {
    return clap_test_host::process_block(plugin, frames, &in_buffer, &out_buffer, events, out_events);
  }

  std::uint32_t frames;
  AudioPortBuffers<float> in;
  AudioPortBuffers<float> out;
  clap_audio_buffer in_buffer{};
  clap_audio_buffer out_buffer{};
  InputEventList events;
  OutputEventList out_events;
};

void BM_BareChain(benchmark::State& state) {
  const auto block = static_cast<std::size_t>(state.range(0));
  auto chain = rig_chain(true);
  const auto signal = pluck(48000);
  std::vector<float> left(block), right(block);
  std::size_t pos = 0;
  for (auto _ : state) {
    if (pos + block > signal.size()) pos = 0;
    std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(pos), block, chain->input().begin());
    chain->process(block);
    // What any host wrapper must do at least: hand the two channels out.
    std::copy_n(chain->output_left().begin(), block, left.begin());
    std::copy_n(chain->output_right().begin(), block, right.begin());
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    pos += block;
  }
  set_realtime_counters(state, block);
}

void BM_PluginAllOn(benchmark::State& state) {
  const auto block = static_cast<std::uint32_t>(state.range(0));
  Plugin p(document_of(*rig_chain(true)));
  const auto signal = pluck(48000);
  HostBlock host(2, block);
  std::size_t pos = 0;
  for (auto _ : state) {
    if (pos + block > signal.size()) pos = 0;
    for (auto& c : host.in.channels) {
      std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(pos), block, c.begin());
    }
    if (host.run(p.plugin) != CLAP_PROCESS_CONTINUE) {
      state.SkipWithError("process failed");
      break;
    }
    benchmark::DoNotOptimize(host.out.channels[0].data());
    pos += block;
  }
  set_realtime_counters(state, block);
}

// This thread's CPU time in seconds: the audio thread's own cost, not
// disturbed by other programs on a shared machine.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// The same rig, bare and through the plug-in, one after the other within
// each iteration so that both see the same machine state; reports the
// plug-in's overhead in percent of the bare chain's CPU time.
void BM_PluginOverhead(benchmark::State& state) {
  const auto block = static_cast<std::uint32_t>(state.range(0));
  auto chain = rig_chain(true);
  Plugin p(document_of(*chain));
  const auto signal = pluck(48000);
  HostBlock host(2, block);
  std::vector<float> left(block), right(block);
  double bare_s = 0.0;
  double plugin_s = 0.0;
  std::size_t pos = 0;
  constexpr int kBlocksPerRound = 64;
  for (auto _ : state) {
    for (int round = 0; round < 2; ++round) {
      const bool bare = round == 0;
      const double t0 = thread_cpu_seconds();
      std::size_t q = pos;
      for (int b = 0; b < kBlocksPerRound; ++b, q += block) {
        if (q + block > signal.size()) q = 0;
        const auto* src = signal.data() + q;
        if (bare) {
          std::copy_n(src, block, chain->input().begin());
          chain->process(block);
          std::copy_n(chain->output_left().begin(), block, left.begin());
          std::copy_n(chain->output_right().begin(), block, right.begin());
          benchmark::DoNotOptimize(left.data());
        } else {
          for (auto& c : host.in.channels) std::copy_n(src, block, c.begin());
          host.run(p.plugin);
          benchmark::DoNotOptimize(host.out.channels[0].data());
        }
      }
      const double s = thread_cpu_seconds() - t0;
      (bare ? bare_s : plugin_s) += s;
    }
    pos = (pos + kBlocksPerRound * block) % (signal.size() - block);
  }
  const double audio_s = static_cast<double>(state.iterations()) * kBlocksPerRound * block / kRate;
  state.counters["bare_rtf"] = audio_s / bare_s;
  state.counters["plugin_rtf"] = audio_s / plugin_s;
  state.counters["overhead_pct"] = 100.0 * (plugin_s - bare_s) / bare_s;
}

// Impulse in after a settling second, the output's largest magnitude found
// within the next 16384 frames; counters give its frame per channel and the
// left channel's onset.
void BM_MeasuredDelay(benchmark::State& state) {
  const bool all_on = state.range(0) != 0;
  double left_at = -1.0, right_at = -1.0, left_peak = 0.0, left_onset = -1.0;
  for (auto _ : state) {
    // The defaults with tuner.mute off (a fresh instance is muted).
    Plugin p(all_on ? document_of(*rig_chain(false))
                    : std::string(R"({"switches":[1,0,1,0,0,0,0,0,0,0,0,0,1,1,1,0,0,0,1,0,0]})"));
    HostBlock host(1, 512);
    for (int b = 0; b < 94; ++b) host.run(p.plugin);
    std::vector<float> left, right;
    host.in.channels[0][0] = 1.0f;
    for (int b = 0; b < 32; ++b) {
      host.run(p.plugin);
      host.in.channels[0][0] = 0.0f;
      left.insert(left.end(), host.out.channels[0].begin(), host.out.channels[0].end());
      right.insert(right.end(), host.out.channels[1].begin(), host.out.channels[1].end());
    }
    const auto at = [](const std::vector<float>& c) {
      std::size_t best = 0;
      for (std::size_t i = 1; i < c.size(); ++i) {
        if (std::fabs(c[i]) > std::fabs(c[best])) best = i;
      }
      return best;
    };
    // Where the response starts: the first frame within 40 dB of the peak.
    const auto onset = [](const std::vector<float>& c, float peak) {
      std::size_t i = 0;
      while (i < c.size() && std::fabs(c[i]) < 0.01f * peak) ++i;
      return i;
    };
    left_onset = static_cast<double>(onset(left, std::fabs(left[at(left)])));
    left_at = static_cast<double>(at(left));
    right_at = static_cast<double>(at(right));
    left_peak = std::fabs(left[at(left)]);
  }
  state.counters["left_peak_frame"] = left_at;
  state.counters["right_peak_frame"] = right_at;
  state.counters["left_peak"] = left_peak;
  state.counters["left_onset_frame"] = left_onset;
  state.counters["reported_latency"] = 64;
}

BENCHMARK(BM_BareChain)->ArgName("block")->Arg(64)->Arg(512)->Arg(2048);
BENCHMARK(BM_PluginAllOn)->ArgName("block")->Arg(64)->Arg(512)->Arg(2048);
BENCHMARK(BM_PluginOverhead)->ArgName("block")->Arg(64)->Arg(512)->Arg(2048);
BENCHMARK(BM_MeasuredDelay)->ArgName("all_on")->Arg(0)->Arg(1)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // Meter files of the benchmark's instances go to a throwaway folder.
  const auto meters = std::filesystem::temp_directory_path() / fmt::format("tarrow-bench-{}", ::getpid());
  std::filesystem::create_directories(meters);
  ::setenv("LOCALAPPDATA", meters.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(meters, ec);
  return 0;
}
