/*
 * Tests the WebView handle, its owner and the builder against the fixture's recording host. On the
 * GUI thread, native operations take effect before the call returns, while scripts wait for the
 * next loop pass that pump() runs. Calls from other threads are posted and appear only after
 * pump(). A closed view answers RirError::closed() and native failures are logged rather than
 * returned. Scripts queued in one pass reach the page as a single evaluation, and scripts bound to
 * a document the page has left are dropped. The builder tests check the attributes handed to the
 * host and the error texts for a bad archive, a scheme clash and a host failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "rir/testing/gui_fixture.hpp"
#include "rir/builder.hpp"
#include "rir/channel_data.hpp"
#include "rir/initialization.hpp"
#include "veva_log/sink.hpp"
#include "rir/testing/zip_builder.hpp"

namespace {

using rir::RirError;

class WebViewTest : public rir_test::GuiFixture {
 protected:
  // Every WebViewTest begins with a view already built around a fresh registry; BuilderTest builds
  // its own and moves the owner into owner_.
  void SetUp() override {
    GuiFixture::SetUp();
    build(rir::CommandRegistry::create());
  }
};

// Joining before returning means the call has been made, or posted, before the test goes on, and
// the status written on the other thread is read only after that write.
template <class F>
rir::RirStatus on_other_thread(F f) {
  rir::RirStatus status;
  std::thread other([&] { status = f(); });
  other.join();
  return status;
}

// set_bounds, set_visible and focus_parent have already been recorded before pump();
// evaluate_script returns nullopt, but scripts stays empty until a loop pass runs.
TEST_F(WebViewTest, OperationsRunAtOnceOnTheGuiThreadAndScriptsInTheLoopsNextPass) {
  const rir::Rect rect{{rir::Unit::Logical, 1, 2}, {rir::Unit::Logical, 300, 200}};
  EXPECT_EQ(handle().set_bounds(rect), std::nullopt);
  EXPECT_EQ(handle().set_visible(false), std::nullopt);
  EXPECT_EQ(handle().focus_parent(), std::nullopt);
  EXPECT_EQ(handle().evaluate_script("1+1"), std::nullopt);
  ASSERT_EQ(view().bounds.size(), 1u);
  EXPECT_EQ(view().bounds[0].size.width, 300);
  EXPECT_EQ(view().visibility, std::vector<bool>{false});
  EXPECT_EQ(view().focus_requests, 1);
  EXPECT_TRUE(view().scripts.empty());
  pump();
  EXPECT_EQ(view().scripts, std::vector<std::string>{"1+1"});
}

// A nullopt status here means only that the call was accepted for posting: nothing is recorded
// until pump(), and the calls then land in the order they were sent.
TEST_F(WebViewTest, OperationsFromOtherThreadsArePostedInOrder) {
  rir::WebView h = handle();
  EXPECT_EQ(on_other_thread([&] { return h.set_visible(false); }), std::nullopt);
  EXPECT_EQ(on_other_thread([&] { return h.evaluate_script("a"); }), std::nullopt);
  EXPECT_EQ(on_other_thread([&] { return h.evaluate_script("b"); }), std::nullopt);
  EXPECT_TRUE(view().visibility.empty());
  EXPECT_TRUE(view().scripts.empty());
  pump();
  EXPECT_EQ(view().visibility, std::vector<bool>{false});
  EXPECT_EQ(view().scripts, (std::vector<std::string>{"a", "b"}));
}

TEST_F(WebViewTest, ClosedViewFailsAndPostedCallsDoNothing) {
  rir::WebView h = handle();
  veva_log::ScopedLogCapture capture;
  // This call is posted before the view goes; when pump() runs it after owner_.reset(), it finds
  // the view gone, so bounds stays empty.
  EXPECT_EQ(on_other_thread([&] { return h.set_bounds({}); }), std::nullopt);
  // The record is kept before the owner is released, so it can still be inspected afterwards.
  auto record = host_->views.back();
  owner_.reset();
  pump();
  EXPECT_TRUE(record->bounds.empty());
  EXPECT_EQ(h.set_visible(false), RirError::closed());
  EXPECT_EQ(on_other_thread([&] { return h.evaluate_script("x"); }), RirError::closed());
  EXPECT_EQ(RirError::closed().text(), "WebView is closed");
  // An empty capture shows that refusing calls on a closed view logs nothing.
  EXPECT_TRUE(capture.records().empty());
}

// A native failure surfaces only as one Error record under "rir::webview" during pump();
// evaluate_script has already returned nullopt because the script runs later.
TEST_F(WebViewTest, NativeFailureIsLoggedAndReportedAsSuccess) {
  veva_log::ScopedLogCapture capture;
  view().fail_next = "renderer crashed";
  EXPECT_EQ(handle().evaluate_script("x"), std::nullopt);
  pump();
  EXPECT_EQ(capture.records(), (std::vector<veva_log::CapturedRecord>{
                                   {veva_log::Level::Error, "rir::webview",
                                    "rir WebView evaluate_script failed: renderer crashed"}}));
}

// A poll tick queues 170 scripts in one pass of the loop: they reach the page
// as one evaluation, in the order they were queued from whichever thread.
TEST_F(WebViewTest, ScriptsQueuedInOnePassGoAsOneEvaluationInOrder) {
  rir::WebView h = handle();
  auto sender = pellamy_run_loop::RunLoop::gui_sender();
  for (int i = 0; i < 3; ++i) {
    // Each posted closure runs on the GUI thread during pump() and queues one plain and one fetch
    // script, so the batch holds the three pairs in posting order, followed by "b" from the other
    // thread: seven scripts in one evaluation.
    sender->post([h, i] {
      (void)h.evaluate_script("a" + std::to_string(i));
      (void)h.evaluate_fetch_script("f" + std::to_string(i), 900 + static_cast<std::uint32_t>(i));
    });
  }
  EXPECT_EQ(on_other_thread([&] { return h.evaluate_script("b"); }), std::nullopt);
  pump();
  EXPECT_EQ(view().scripts, (std::vector<std::string>{"a0", "f0", "a1", "f1", "a2", "f2", "b"}));
  EXPECT_EQ(view().evaluations, std::vector<std::size_t>{7});

  // Scripts bound to a document the page has left are dropped from the batch,
  // with the channel data they would have fetched.
  view().scripts.clear();
  view().evaluations.clear();
  const rir::WebView old_document = h.for_current_document();
  // Storing data under 901 lets the test check that dropping the stale fetch script also discards
  // its channel data: take() then finds nothing.
  rir::ChannelDataStore::instance().put(901, rir::ChannelPayload{rir::ChannelPayload::Kind::Json, "1"});
  EXPECT_EQ(old_document.evaluate_fetch_script("old", 901), std::nullopt);
  EXPECT_EQ(h.evaluate_script("kept"), std::nullopt);
  // Once document_started() is called, the handle from for_current_document() refuses new scripts
  // with closed(), while h keeps working for the new document.
  h.document_started();
  EXPECT_EQ(old_document.evaluate_script("refused"), RirError::closed());
  pump();
  EXPECT_EQ(view().scripts, std::vector<std::string>{"kept"});
  EXPECT_FALSE(rir::ChannelDataStore::instance().take(901).has_value());

  // What is still queued when the view goes reaches the page first.
  auto record = host_->views.back();
  EXPECT_EQ(h.evaluate_script("last"), std::nullopt);
  // Releasing the owner flushes the queue without a pump(): "last" reaches the page before the
  // view dies, after "kept", which was never cleared.
  owner_.reset();
  EXPECT_EQ(record->scripts, (std::vector<std::string>{"kept", "last"}));
  EXPECT_FALSE(record->alive);
}

TEST_F(WebViewTest, AfterTheLoopIsGoneOtherThreadsGetRunLoopNotInitialized) {
  rir::WebView h = handle();
  auto record = host_->views.back();
  // The view outlives the loop here only to show the posting failure.
  auto owner = std::move(owner_);
  owner_.reset();
  loop_.reset();
  pellamy_run_loop::RunLoop::deinit();
  // With the loop deinitialised there is nothing to post to, so the call from the other thread
  // fails with run_loop_not_initialized.
  const auto status = on_other_thread([&] { return h.set_visible(true); });
  EXPECT_EQ(status, RirError::run_loop_not_initialized());
  EXPECT_EQ(status->text(), "RunLoop is not initialized on the current thread");
  owner.reset();
  EXPECT_FALSE(record->alive);
}

// host_->build hands back the native view directly. create() on a thread without a run loop fails,
// and the native view it was given is destroyed instead of kept (alive is false).
TEST_F(WebViewTest, CreatingOffTheGuiThreadDestroysTheNativeView) {
  std::variant<rir::WebViewOwner, RirError> made = RirError::closed();
  auto built = host_->build({}, 0);
  auto native = std::move(std::get<std::unique_ptr<rir::NativeView>>(built));
  auto record = host_->views.back();
  std::thread other([&] { made = rir::WebView::create(std::move(native)); });
  other.join();
  ASSERT_TRUE(std::holds_alternative<RirError>(made));
  EXPECT_EQ(std::get<RirError>(made), RirError::run_loop_not_initialized());
  EXPECT_FALSE(record->alive);
}

TEST_F(WebViewTest, ErrorTexts) {
  EXPECT_EQ(RirError::web_view("x").text(), "WebView error: x");
  EXPECT_EQ(RirError::io("bad").text(), "IO error: bad");
  EXPECT_EQ(RirError::path_not_found("/a").text(), "Path not found: /a");
}

class BuilderTest : public rir_test::GuiFixture {};

// Without with_command_registry there is one main-frame-only document script,
// initialization_script(false), no page message handler and only the rir-channel scheme; the build
// argument 7 becomes the parent.
TEST_F(BuilderTest, WithoutARegistryThePageGetsNoInvoke) {
  auto built = rir::WebViewBuilder(context()).with_url("rir-plugin://localhost/").build(7);
  ASSERT_TRUE(std::holds_alternative<rir::WebViewOwner>(built));
  owner_.emplace(std::get<rir::WebViewOwner>(std::move(built)));
  const auto& attributes = view().attributes;
  ASSERT_EQ(attributes.document_scripts.size(), 1u);
  EXPECT_EQ(attributes.document_scripts[0].source, rir::initialization_script(false));
  EXPECT_TRUE(attributes.document_scripts[0].main_frame_only);
  EXPECT_EQ(attributes.url, "rir-plugin://localhost/");
  EXPECT_FALSE(attributes.page_message_handler);
  ASSERT_EQ(attributes.schemes.size(), 1u);
  EXPECT_EQ(attributes.schemes[0].first, "rir-channel");
  EXPECT_EQ(view().parent, 7u);
}

TEST_F(BuilderTest, ArchiveRegistryAndPageSource) {
  const auto archive = rir_test::make_zip({{"index.html", "<p>hi</p>", 8}});
  auto registry = rir::CommandRegistry::create();
  // with_zip_archive returns a variant: the builder with the archive's scheme added, or a
  // RirError.
  auto with_archive = rir::WebViewBuilder::with_zip_archive(rir::WebViewBuilder(context()), "rir-plugin", archive);
  ASSERT_TRUE(std::holds_alternative<rir::WebViewBuilder>(with_archive));
  auto built = std::move(std::get<rir::WebViewBuilder>(with_archive))
                   .with_command_registry(registry)
                   .with_url("rir-plugin://localhost/")
                   .with_html("<p>inline</p>")
                   .build(1);
  ASSERT_TRUE(std::holds_alternative<rir::WebViewOwner>(built));
  owner_.emplace(std::get<rir::WebViewOwner>(std::move(built)));
  // Both page sources are kept; the host decides.
  EXPECT_EQ(view().attributes.url, "rir-plugin://localhost/");
  EXPECT_EQ(view().attributes.html, "<p>inline</p>");
  EXPECT_EQ(view().attributes.document_scripts[0].source, rir::initialization_script(true));
  // The registry can answer the first page message.
  ASSERT_TRUE(registry->webview().has_value());
  EXPECT_TRUE(registry->webview()->is_alive());
  // The page request is answered from the archive registered under "rir-plugin".
  auto page = view().request("rir-plugin", "GET", "http://rir-plugin.localhost/");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->body, "<p>hi</p>");
}

TEST_F(BuilderTest, BuildFailures) {
  const std::vector<std::uint8_t> not_zip = {'n', 'o', 'p', 'e'};
  auto bad = rir::WebViewBuilder::with_zip_archive(rir::WebViewBuilder(context()), "rir-plugin", not_zip);
  ASSERT_TRUE(std::holds_alternative<RirError>(bad));
  // Four bytes are fewer than an end record needs, so the archive is refused before any search.
  EXPECT_EQ(std::get<RirError>(bad).text(), "IO error: invalid Zip archive: too short for an end record");

  const auto archive = rir_test::make_zip({{"index.html", "x", 0}});
  // Registering the archive under "rir-channel" succeeds here; only build() fails, because that
  // scheme is the one the builder registers itself, as the previous test's scheme list shows.
  auto clash = rir::WebViewBuilder::with_zip_archive(rir::WebViewBuilder(context()), "rir-channel", archive);
  ASSERT_TRUE(std::holds_alternative<rir::WebViewBuilder>(clash));
  auto built = std::move(std::get<rir::WebViewBuilder>(clash)).build(1);
  ASSERT_TRUE(std::holds_alternative<RirError>(built));
  EXPECT_EQ(std::get<RirError>(built).text(),
            "WebView error: custom scheme \"rir-channel\" is already registered");

  // A host build failure comes back wrapped as a WebView error carrying the host's message.
  host_->fail_build = "no display";
  auto failed = rir::WebViewBuilder(context()).with_html("x").build(1);
  ASSERT_TRUE(std::holds_alternative<RirError>(failed));
  EXPECT_EQ(std::get<RirError>(failed).text(), "WebView error: no display");
}

}  // namespace
