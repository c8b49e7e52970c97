// Cost of the room protocol's coding on the lines the service handles most:
// a publish read, and a snapshot of 200 instances written.

#include <benchmark/benchmark.h>

#include "service_proto/coding.hpp"

namespace {

namespace sp = service_proto;

// Builds a fixed analysis whose bands fall by 0.37 dB per band and are shifted by k, so each k
// gives distinct numbers. For k = 3, band 0 is -30.25 - 0.37 * 3 = -31.36. The revision is 1000 +
// k.
sp::TrackAnalysis sample_analysis(int k) {
  sp::TrackAnalysis a;
  for (std::size_t b = 0; b < a.bands_db.size(); ++b) a.bands_db[b] = -30.25f - 0.37f * static_cast<float>(b + k);
  a.lufs = -18.3f;
  a.peak_db = -2.71f;
  a.crest_db = 12.9f;
  a.width = 0.31f;
  a.revision = 1000 + static_cast<std::uint64_t>(k);
  return a;
}

// The line is written once before the loop, so only parse_request is timed. The bytes per second
// count that same line's length on every iteration.
void BM_ParsePublish(benchmark::State& state) {
  const std::string line = sp::write_request(sp::request::Publish{"quillon-tarrow-4242-0-1765500000000000000", sample_analysis(3)});
  for (auto _ : state) benchmark::DoNotOptimize(sp::parse_request(line));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ParsePublish);

// Times only write_request on a fixed Publish, and sets no byte counter.
void BM_WritePublish(benchmark::State& state) {
  const sp::Request message = sp::request::Publish{"quillon-tarrow-4242-0-1765500000000000000", sample_analysis(3)};
  for (auto _ : state) benchmark::DoNotOptimize(sp::write_request(message));
}
BENCHMARK(BM_WritePublish);

// Builds 200 instances, each with its own id, track name and analysis k, plus a mix. The written
// text's size is kept on each pass, so SetBytesProcessed uses the last snapshot's length.
void BM_WriteSnapshot200(benchmark::State& state) {
  sp::response::Snapshot snapshot;
  for (int k = 0; k < 200; ++k)
    snapshot.instances.push_back({"quillon-tarrow-4242-" + std::to_string(k) + "-1765500000000000000",
                                  {"quillon-tarrow", "Track " + std::to_string(k), "clap", std::nullopt},
                                  {"describe", "suggest", "gain_stage", "match_reference", "signature"},
                                  sample_analysis(k)});
  snapshot.mix = sample_analysis(0);
  const sp::Response message = snapshot;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = sp::write_response(message);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteSnapshot200);

}  // namespace

BENCHMARK_MAIN();
