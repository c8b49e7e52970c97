// Costs on the GUI thread: serving an archive entry, reading a page message,
// writing a channel envelope, and a whole command round trip on the fake host.
// On the browser host's reader thread: reassembling one large message from
// the pipe's reads.
#include <benchmark/benchmark.h>

#include <string>

#include "pellamy_run_loop/pump.hpp"
#include "pellamy_run_loop/run_loop.hpp"
#include "rir/builder.hpp"
#include "rir/channel.hpp"
#include "rir/dispatch.hpp"
#include "rir/pipe_messages.hpp"
#include "rir/testing/fake_host.hpp"
#include "rir/script_text.hpp"
#include "rir/zip_assets.hpp"
#include "rir/testing/zip_builder.hpp"

namespace {

std::string script_like_text(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    text += "function f" + std::to_string(i) + "(a,b){return a*" + std::to_string(i % 97) + "+b;}\n";
  }
  text.resize(size);
  return text;
}

void BM_ServeZipAsset(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto archive = rir_test::make_zip({{"index.html", "<p>x</p>", 8}, {"app.js", script_like_text(size), 8}});
  auto assets = std::get<rir::ZipAssets>(rir::ZipAssets::open(archive));
  const rir::HttpRequest request{"GET", "http://rir-plugin.localhost/app.js", {}, {}};
  std::size_t served = 0;
  for (auto _ : state) {
    rir::serve_zip_asset(assets, request, rir::Responder([&](rir::HttpResponse r) { served += r.body.size(); }));
  }
  benchmark::DoNotOptimize(served);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_ServeZipAsset)->Arg(16 << 10)->Arg(256 << 10);

void BM_ParseInvokeRequest(benchmark::State& state) {
  const std::string body =
      R"({"cmd":"set_parameter_value","callback":41,"error":42,"inner":{"parameterId":17,"value":0.625}})";
  for (auto _ : state) {
    auto request = rir::parse_invoke_request(body);
    benchmark::DoNotOptimize(request);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseInvokeRequest);

void BM_ChannelEnvelopeScript(benchmark::State& state) {
  const rir::Json message = {{"type", "parameter-value"}, {"parameterId", 17}, {"value", 0.625}, {"text", "62.5 %"}};
  for (auto _ : state) {
    std::string script = rir::run_callback_script(3, "{\"message\":" + rir::script_json(message) + ",\"index\":7}");
    benchmark::DoNotOptimize(script);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ChannelEnvelopeScript);

// One page message through the whole path: hand-over to the run loop, the
// dispatch task, an argument read, the handler and the reply script.
void BM_CommandRoundTrip(benchmark::State& state) {
  auto loop = pellamy_run_loop::RunLoop::init();
  if (!loop) {
    state.SkipWithError("no run loop");
    return;
  }
  auto host = std::make_shared<rir::FakeWebViewHost>();
  auto registry = rir::CommandRegistry::create();
  registry->register_command("get_parameter_state",
                             rir::command<std::uint32_t>({"parameterId"}, [](std::uint32_t id) -> rir::CommandResult<rir::Json> {
                               return rir::Json{{"id", id}, {"value", 0.5}};
                             }));
  auto built = std::move(rir::WebViewBuilder(rir::WebContext{host, "/tmp"}).with_command_registry(registry))
                   .with_html("x")
                   .build(1);
  auto owner = std::get<rir::WebViewOwner>(std::move(built));
  auto& view = *host->views.back();
  const std::string body = R"({"cmd":"get_parameter_state","callback":1,"error":2,"inner":{"parameterId":9}})";
  for (auto _ : state) {
    view.post_message(body);
    while (pellamy_run_loop::pump(*(*loop)->platform(), 0) > 0) {
    }
    if (view.scripts.size() > 1024) view.scripts.clear();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  owner.reset();
  pellamy_run_loop::pump(*(*loop)->platform(), 0);
  loop->reset();
  pellamy_run_loop::RunLoop::deinit();
}
BENCHMARK(BM_CommandRoundTrip);

// One message of the given size in MB arriving in 64 KiB reads, as a large
// page message or console line does, then its terminator. Bytes per second
// should not fall as the message grows; BM_PipeCopyBaseline is the copy any
// reassembly makes.
constexpr std::size_t kPipeRead = 64 * 1024;

void BM_PipeMessagesReassembly(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
  const std::string piece(kPipeRead, 'x');
  std::size_t delivered = 0;
  for (auto _ : state) {
    rir::PipeMessages messages(256u << 20);
    for (std::size_t sent = 0; sent < size; sent += kPipeRead) {
      messages.append(piece, [&](std::string_view text) { delivered += text.size(); });
    }
    messages.append(std::string_view("\0", 1), [&](std::string_view text) { delivered += text.size(); });
  }
  benchmark::DoNotOptimize(delivered);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_PipeMessagesReassembly)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_PipeCopyBaseline(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
  const std::string piece(kPipeRead, 'x');
  for (auto _ : state) {
    std::string buffer;
    for (std::size_t sent = 0; sent < size; sent += kPipeRead) buffer.append(piece);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_PipeCopyBaseline)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
