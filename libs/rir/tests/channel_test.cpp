/*
 * Tests rir::Channel end to end against a GUI fixture: reading a channel argument from a command
 * call, the scripts each send queues on the view, the size-based choice between an inline message
 * and one stored for a later fetch, the "rir-channel" scheme that serves stored payloads, and
 * ChannelDataStore's limits. Sends only queue work, so each test calls pump() before it inspects
 * view().scripts. ChannelDataStore::instance() is shared across tests, while the limits test
 * builds its own store so that its counts start from empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "rir/testing/gui_fixture.hpp"
#include "rir/channel.hpp"
#include "rir/channel_data.hpp"

namespace {

using rir::Channel;
using rir::Json;

// Each test gets a fresh view built from the fixture, and channels read here are bound to that
// view through handle().
class ChannelTest : public rir_test::GuiFixture {
 protected:
  void SetUp() override {
    GuiFixture::SetUp();
    // No commands are registered because these tests call the channel and scheme code directly
    // rather than through page messages.
    build(rir::CommandRegistry::create());
  }

  // Wraps the arguments as if they came from a "subscribe" command whose argument key is
  // "channel". The result is either a Channel or the ArgumentError that a command would report.
  std::variant<Channel, rir::ArgumentError> read(const Json& arguments) {
    return Channel::from_command_arg(rir::CommandArgument{"subscribe", "channel", arguments, handle()});
  }

  // Sends a request on the "rir-channel" scheme through the view, as a page fetch would, and
  // returns the response if one is given.
  std::optional<rir::HttpResponse> fetch(const std::string& method, const std::string& uri, rir::HeaderList headers) {
    return view().request("rir-channel", method, uri, std::move(headers));
  }
};

TEST_F(ChannelTest, ReadsChannelArguments) {
  struct Case {
    Json arguments;
    std::optional<std::uint32_t> id;
    std::string error = {};
  };
  // Accepted ids are plain decimal with an optional '+', up to 4294967295, the largest unsigned
  // 32-bit value. One more than that, a '-', no digits, a lone '+' or a trailing space is refused
  // with the "Invalid channel ID format" text. A wrong prefix, a non-string value, a differently
  // cased key and null arguments each give their own message.
  const std::vector<Case> cases = {
      {Json{{"channel", "__CHANNEL__:7"}}, 7u},
      {Json{{"channel", "__CHANNEL__:+7"}}, 7u},
      {Json{{"channel", "__CHANNEL__:4294967295"}}, 4294967295u},
      {Json{{"channel", "__CHANNEL__:"}}, std::nullopt,
       "Failed to parse channel ID: Invalid channel ID format: __CHANNEL__:"},
      {Json{{"channel", "__CHANNEL__:-7"}}, std::nullopt,
       "Failed to parse channel ID: Invalid channel ID format: __CHANNEL__:-7"},
      {Json{{"channel", "__CHANNEL__:+"}}, std::nullopt,
       "Failed to parse channel ID: Invalid channel ID format: __CHANNEL__:+"},
      {Json{{"channel", "__CHANNEL__:4294967296"}}, std::nullopt,
       "Failed to parse channel ID: Invalid channel ID format: __CHANNEL__:4294967296"},
      {Json{{"channel", "__CHANNEL__:7 "}}, std::nullopt,
       "Failed to parse channel ID: Invalid channel ID format: __CHANNEL__:7 "},
      {Json{{"channel", "__CHANNEL_:7"}}, std::nullopt,
       "Invalid channel value '__CHANNEL_:7', expected a string in the '__CHANNEL__:ID' format"},
      {Json{{"channel", 7}}, std::nullopt,
       "Failed to deserialize channel ID: invalid type: number, expected a string"},
      {Json{{"Channel", "__CHANNEL__:7"}}, std::nullopt, "Missing channel argument 'channel'"},
      {Json(nullptr), std::nullopt, "Missing channel argument 'channel'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    auto result = read(c.arguments);
    if (c.id) {
      ASSERT_TRUE(std::holds_alternative<Channel>(result)) << std::get<rir::ArgumentError>(result).value;
      EXPECT_EQ(std::get<Channel>(result).id(), *c.id);
    } else {
      // An ArgumentError carries its message as a JSON value, so the expected text is wrapped in
      // Json before comparing.
      ASSERT_TRUE(std::holds_alternative<rir::ArgumentError>(result));
      EXPECT_EQ(std::get<rir::ArgumentError>(result).value, Json(c.error));
    }
  }
  // Runs any calls still queued for the GUI thread before the test ends.
  pump();
}

// Copies of a channel share one message counter. Destroying a copy queues an end marker with the
// current next index but does not advance it, which is why both the copy and the original end at
// index 3. The message object {"b":1,"a":"x"} is written with its keys sorted.
TEST_F(ChannelTest, MessagesAreNumberedAndEveryCopyEndsWithAMarker) {
  // Clears earlier scripts so that the expected list below is complete.
  view().scripts.clear();
  {
    Channel channel = std::get<Channel>(read(Json{{"channel", "__CHANNEL__:2"}}));
    EXPECT_EQ(channel.send(Json{{"b", 1}, {"a", "x"}}), std::nullopt);
    {
      // The copy continues the shared count at 1 and 2, and leaving this block queues its end
      // marker at 3.
      Channel copy = channel;
      EXPECT_EQ(copy.send(Json("second")), std::nullopt);
      EXPECT_EQ(copy.send(Json(3)), std::nullopt);
    }
    // A new reader for the same page id starts again at 0.
    Channel again = std::get<Channel>(read(Json{{"channel", "__CHANNEL__:2"}}));
    // The block closes in reverse order of declaration: `again` ends at index 1 first, then
    // `channel` ends at index 3.
    EXPECT_EQ(again.send(Json(nullptr)), std::nullopt);
  }
  // Scripts appear only after the queued sends have run.
  pump();
  EXPECT_EQ(view().scripts, (std::vector<std::string>{
                                R"(window.__RIR_INTERNALS__.runCallback(2, {"message":{"a":"x","b":1},"index":0}))",
                                R"(window.__RIR_INTERNALS__.runCallback(2, {"message":"second","index":1}))",
                                R"(window.__RIR_INTERNALS__.runCallback(2, {"message":3,"index":2}))",
                                R"(window.__RIR_INTERNALS__.runCallback(2, {"end":true,"index":3}))",
                                R"(window.__RIR_INTERNALS__.runCallback(2, {"message":null,"index":0}))",
                                R"(window.__RIR_INTERNALS__.runCallback(2, {"end":true,"index":1}))",
                                R"(window.__RIR_INTERNALS__.runCallback(2, {"end":true,"index":3}))",
                            }));
}

// The envelope {"message":"<text>","index":0} is 24 bytes plus the text.
std::string text_for_envelope(std::size_t envelope_size) { return std::string(envelope_size - 24, 'x'); }

// Sets the threshold at the envelope size. An 8191-byte envelope is sent inline in runCallback,
// while an 8192-byte one is put in the store and the page is told to fetch it by data id.
// Different channel ids keep the two scripts apart.
TEST_F(ChannelTest, InlineUpTo8191BytesThenThroughTheStore) {
  Channel channel = std::get<Channel>(read(Json{{"channel", "__CHANNEL__:4"}}));
  Channel second = std::get<Channel>(read(Json{{"channel", "__CHANNEL__:5"}}));
  view().scripts.clear();
  // text_for_envelope(8191) yields 8167 'x' bytes, so the envelope is exactly 8191 bytes long.
  ASSERT_EQ(channel.send(Json(text_for_envelope(8191))), std::nullopt);
  ASSERT_EQ(second.send(Json(text_for_envelope(8192))), std::nullopt);
  pump();
  ASSERT_EQ(view().scripts.size(), 2u);
  // (Compared as booleans: a failure should not print 8 KB.)
  EXPECT_TRUE(view().scripts[0] == "window.__RIR_INTERNALS__.runCallback(4, {\"message\":\"" +
                                       text_for_envelope(8191) + "\",\"index\":0})");
  // The first payload of the process has data id 1.
  EXPECT_EQ(view().scripts[1],
            "window.__RIR_INTERNALS__.fetchChannelData(\"__rir_channel_fetch_data__\", {\"X-Channel-Data-Id\": \"1\"})"
            ".then(function (r) { window.__RIR_INTERNALS__.runCallback(5, {\"message\": r, \"index\": 0}); })"
            ".catch(function (e) { console.error(e); })");

  // The request header is lower-cased here and mixed case below, and both match, so header names
  // are compared without regard to case.
  auto served = fetch("GET", "http://rir-channel.localhost/fetch", {{"x-channel-data-id", "1"}});
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->status, 200);
  // The body is the JSON string: 8168 text bytes plus two quotes give 8170, which is 8192 - 24 +
  // 2.
  const rir::HeaderList headers = {{"Content-Type", "application/json"},
                                   {"Content-Length", std::to_string(8192 - 24 + 2)},
                                   {"Access-Control-Allow-Origin", "*"}};
  EXPECT_EQ(served->headers, headers);
  // Compared as a boolean so that a failure does not print the whole body.
  EXPECT_TRUE(served->body == "\"" + text_for_envelope(8192) + "\"");
  // Fetched once only.
  EXPECT_EQ(fetch("GET", "http://rir-channel.localhost/fetch", {{"X-Channel-Data-Id", "1"}})->status, 404);
}

// Each response from the scheme is checked in full: status, the exact header list in order, and
// the body. OPTIONS on any path answers the CORS preflight. Every other miss is a bare 404 with
// Content-Length 0.
TEST_F(ChannelTest, ChannelSchemeAnswers) {
  // A Bytes payload is served as application/octet-stream, whereas the JSON payload in the test
  // above is served as application/json.
  rir::ChannelDataStore::instance().put(900, {rir::ChannelPayload::Kind::Bytes, "AB"});
  struct Case {
    std::string method;
    std::string uri;
    rir::HeaderList headers;
    int status;
    rir::HeaderList response_headers;
    std::string body;
  };
  const rir::HeaderList not_found = {{"Content-Length", "0"}};
  // Order matters. The "/other" case must not take payload 900, because the last case, a POST with
  // a query string and a "+900" id, still finds it. The "9\x01" case shows that a trailing control
  // byte makes an id unreadable.
  const std::vector<Case> cases = {
      {"OPTIONS", "http://rir-channel.localhost/anything", {}, 200,
       {{"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
        {"Access-Control-Allow-Headers", "*"},
        {"Content-Length", "0"}},
       ""},
      {"GET", "http://rir-channel.localhost/fetch", {}, 404, not_found, ""},
      {"GET", "http://rir-channel.localhost/fetch", {{"X-Channel-Data-Id", "abc"}}, 404, not_found, ""},
      {"GET", "http://rir-channel.localhost/fetch", {{"X-Channel-Data-Id", "9\x01"}}, 404, not_found, ""},
      {"GET", "http://rir-channel.localhost/fetch", {{"X-Channel-Data-Id", "77777"}}, 404, not_found, ""},
      {"GET", "http://rir-channel.localhost/other", {{"X-Channel-Data-Id", "900"}}, 404, not_found, ""},
      {"POST", "http://rir-channel.localhost/fetch?x=1", {{"X-Channel-Data-Id", "+900"}}, 200,
       {{"Content-Type", "application/octet-stream"}, {"Content-Length", "2"}, {"Access-Control-Allow-Origin", "*"}},
       "AB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.uri);
    auto r = fetch(c.method, c.uri, c.headers);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->headers, c.response_headers);
    EXPECT_EQ(r->body, c.body);
  }
}

// A send whose view is gone fails with WebViewClosed, carries channel id 0 in the error, and
// leaves no orphan entry behind in the shared store.
TEST_F(ChannelTest, PayloadOfAViewThatIsGoneIsRemoved) {
  Channel channel = std::get<Channel>(read(Json{{"channel", "__CHANNEL__:1"}}));
  // Destroys the view that the channel was read for.
  owner_.reset();
  const std::size_t before = rir::ChannelDataStore::instance().size();
  // At 9000 bytes the message is over the 8191-byte inline limit, so it would go through the store
  // if the view were alive.
  EXPECT_EQ(channel.send(Json(std::string(9000, 'y'))), (rir::ChannelError{rir::ChannelError::Kind::WebViewClosed, {}, 0}));
  EXPECT_EQ(rir::ChannelDataStore::instance().size(), before);
}

// Posts channel_send_task from another thread onto the GUI sender. Once pumped, it sends "hello"
// at index 0 and then an end marker at index 1, even though the test's own `channel` is still
// alive at that point.
TEST_F(ChannelTest, SendTaskSendsThenEnds) {
  Channel channel = std::get<Channel>(read(Json{{"channel", "__CHANNEL__:3"}}));
  view().scripts.clear();
  auto sender = pellamy_run_loop::RunLoop::gui_sender();
  std::thread other([&] { ASSERT_TRUE(sender->post(rir::channel_send_task(Json("hello"), channel))); });
  other.join();
  pump();
  EXPECT_EQ(view().scripts, (std::vector<std::string>{
                                R"(window.__RIR_INTERNALS__.runCallback(3, {"message":"hello","index":0}))",
                                R"(window.__RIR_INTERNALS__.runCallback(3, {"end":true,"index":1}))",
                            }));
}

// The store holds at most 4 payloads and 100 bytes, and it evicts in order of insertion, oldest
// first.
TEST(ChannelDataStore, DropsTheOldestPastItsLimits) {
  rir::ChannelDataStore store(4, 100);
  // Six one-byte puts into a four-entry store leave ids 3 to 6.
  for (std::uint32_t id = 1; id <= 6; ++id) store.put(id, {rir::ChannelPayload::Kind::Json, "1"});
  EXPECT_EQ(store.size(), 4u);
  EXPECT_FALSE(store.take(2).has_value());
  // take removes what it returns, leaving 4, 5 and 6 at 3 bytes.
  EXPECT_TRUE(store.take(3).has_value());
  // Over the byte limit the older payloads make room; the newest is kept even
  // when it alone is over.
  store.put(7, {rir::ChannelPayload::Kind::Json, std::string(60, 'a')});
  // 3 + 60 + 60 = 123 is over 100, so 4, 5, 6 and then 7 are dropped, leaving only 8 at 60 bytes.
  store.put(8, {rir::ChannelPayload::Kind::Json, std::string(60, 'b')});
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.bytes(), 60u);
  // 60 + 150 is over the limit, so 8 is dropped. 9 stays even though it alone is over 100.
  store.put(9, {rir::ChannelPayload::Kind::Json, std::string(150, 'c')});
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.take(9)->data, std::string(150, 'c'));
  EXPECT_EQ(store.bytes(), 0u);
  // A replaced payload counts from its replacement: 11 is now the oldest.
  store.put(10, {rir::ChannelPayload::Kind::Json, "x"});
  store.put(11, {rir::ChannelPayload::Kind::Json, "1"});
  // Putting 10 again moves it behind 11. Adding 12 to 14 makes five entries, so 11, now the
  // oldest, is dropped.
  store.put(10, {rir::ChannelPayload::Kind::Json, "y"});
  for (std::uint32_t id = 12; id <= 14; ++id) store.put(id, {rir::ChannelPayload::Kind::Json, "1"});
  EXPECT_FALSE(store.take(11).has_value());
  EXPECT_EQ(store.take(10)->data, "y");
}

// ChannelError::from keeps the text of a RirError under its own "WebView error: " prefix, which is
// why web_view("x") shows the prefix twice. RirError::closed() maps to the closed-WebView text
// instead.
TEST(ChannelError, TextsAndConversion) {
  EXPECT_EQ(rir::ChannelError::from(rir::RirError::web_view("x")).text(), "WebView error: WebView error: x");
  EXPECT_EQ(rir::ChannelError::from(rir::RirError::run_loop_not_initialized()).text(),
            "WebView error: RunLoop is not initialized on the current thread");
  EXPECT_EQ(rir::ChannelError::from(rir::RirError::closed()).text(), "WebView is closed");
  EXPECT_EQ((rir::ChannelError{rir::ChannelError::Kind::ChannelNotFound, {}, 12}).text(), "Channel 12 not found");
  EXPECT_EQ((rir::ChannelError{rir::ChannelError::Kind::ChannelClosed, {}, 0}).text(), "Channel already closed");
  EXPECT_EQ((rir::ChannelError{rir::ChannelError::Kind::Json, "bad", 0}).text(), "JSON serialization error: bad");
}

}  // namespace
