/*
 * Tests the path from a page message to a command reply: parse_invoke_request's strict reading of
 * the message, the registry's handlers and argument errors, and the exact JavaScript each outcome
 * becomes. It also covers how waiting handlers, view destruction and a document reload affect
 * replies that are already on their way. The fixture registers a fixed set of commands and keeps
 * the registry so that tests can add or replace handlers after build(). Messages are handled when
 * the test pumps, and WaitingTask lets a test hold a reply back until it opens its Gate.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rir/testing/gui_fixture.hpp"
#include "rir/channel.hpp"
#include "rir/dispatch.hpp"
#include "veva_log/sink.hpp"

namespace {

using rir::CommandOutcome;
using rir::CommandResult;
using rir::Json;

// Builds `depth` opening brackets followed by as many closing ones, for example 3 gives "[[[]]]".
std::string nested(int depth) {
  std::string inner;
  for (int i = 0; i < depth; ++i) inner += "[";
  for (int i = 0; i < depth; ++i) inner += "]";
  return inner;
}

TEST(InvokeParsing, ReadsOrRefusesMessages) {
  struct Case {
    std::string body;
    bool accepted;
    std::string cmd = {};
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
    std::string inner = {};
  };
  // Both the object form and the array form ["cmd", callback, error, inner?] are read. A missing
  // inner is null, but an explicit inner must be an object. callback must be an integer literal
  // within 32 unsigned bits, so 1.0 is refused. Duplicate keys at any depth, trailing text, an
  // array of 2 or 5 items, invalid UTF-8, a lone surrogate escape and a leading byte-order mark
  // are all refused. Counting the outer and inner objects, 125 arrays make 127 levels and are
  // accepted, while 126 make 128 and are refused.
  const std::vector<Case> cases = {
      {R"({"cmd":"a","callback":0,"error":1,"inner":{"x":1}})", true, "a", 0, 1, R"({"x":1})"},
      {R"({"cmd":"a","callback":4294967295,"error":7})", true, "a", 4294967295u, 7, "null"},
      {R"({"cmd":"a","callback":1,"error":2,"inner":{},"extra":[1,{"y":null}]})", true, "a", 1, 2, "{}"},
      {" \t\r\n[\"a\",3,4]\n", true, "a", 3, 4, "null"},
      {R"(["a",3,4,{"k":"v"}])", true, "a", 3, 4, R"({"k":"v"})"},
      {R"({"cmd":"a","callback":1,"error":2,"inner":null})", false},
      {R"({"cmd":"a","callback":1,"error":2,"inner":[]})", false},
      {R"({"cmd":"a","callback":1,"error":2,"inner":"x"})", false},
      {R"({"cmd":"a","callback":-1,"error":2})", false},
      {R"({"cmd":"a","callback":1.5,"error":2})", false},
      {R"({"cmd":"a","callback":1.0,"error":2})", false},
      {R"({"cmd":"a","callback":4294967296,"error":2})", false},
      {R"({"cmd":"a","callback":"1","error":2})", false},
      {R"({"cmd":7,"callback":1,"error":2})", false},
      {R"({"callback":1,"error":2})", false},
      {R"({"cmd":"a","error":2})", false},
      {R"({"cmd":"a","callback":1,"error":2,"cmd":"b"})", false},
      {R"({"cmd":"a","callback":1,"error":2,"inner":{"k":1,"k":2}})", false},
      {R"({"cmd":"a","callback":1,"error":2} x)", false},
      {R"(["a",3])", false},
      {R"(["a",3,4,{},5])", false},
      {R"("a")", false},
      {"", false},
      {"{\"cmd\":\"a\xFF\",\"callback\":1,\"error\":2}", false},
      {R"({"cmd":"\ud800","callback":1,"error":2})", false},
      {"\xEF\xBB\xBF{\"cmd\":\"a\",\"callback\":1,\"error\":2}", false},  // a byte-order mark is no white space
      {R"({"cmd":"a","callback":1,"error":2,"inner":{"d":)" + nested(125) + "}}", true, "a", 1, 2,
       R"({"d":)" + nested(125) + "}"},
      {R"({"cmd":"a","callback":1,"error":2,"inner":{"d":)" + nested(126) + "}}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    // Returns an empty optional for every refused body, so only `accepted` is checked for those
    // cases.
    auto request = rir::parse_invoke_request(c.body);
    ASSERT_EQ(request.has_value(), c.accepted);
    if (!request) continue;
    EXPECT_EQ(request->cmd, c.cmd);
    EXPECT_EQ(request->callback, c.callback);
    EXPECT_EQ(request->error, c.error);
    EXPECT_EQ(request->inner.dump(), c.inner);
  }
}

// A handler whose result waits until the test releases it.
struct Gate {
  // Holds the waker from the latest poll while the gate is closed. A test calls wake() on it to
  // have the task polled again.
  std::optional<pellamy_run_loop::Waker> waker;
  // Read on each poll, so setting it has no effect until the waker is used.
  bool open = false;
};

// A command task that stays pending, and keeps saving its waker, until its gate opens. It then
// finishes with the result it was given.
class WaitingTask : public rir::CommandTask {
 public:
  WaitingTask(std::shared_ptr<Gate> gate, Json result) : gate_(std::move(gate)), result_(std::move(result)) {}
  // Returning nullopt means not finished yet. The task is polled again only after the stored waker
  // is woken.
  std::optional<CommandOutcome> poll(const pellamy_run_loop::Waker& waker) override {
    if (!gate_->open) {
      gate_->waker = waker;
      return std::nullopt;
    }
    return CommandOutcome::result(result_);
  }

 private:
  std::shared_ptr<Gate> gate_;
  Json result_;
};

class DispatchTest : public rir_test::GuiFixture {
 protected:
  void SetUp() override {
    GuiFixture::SetUp();
    // The registry is kept in registry_ after build() so that tests can register more commands
    // later.
    registry_ = rir::CommandRegistry::create();
    // rir::command reads each named argument from the inner object and converts it to the
    // parameter type. A missing or unconvertible argument becomes an error reply instead of a
    // call.
    registry_->register_command("echo", rir::command<std::string>({"text"}, [](std::string text) -> CommandResult<Json> {
      return Json(text);
    }));
    // The result object is written with sorted keys, as the expected script shows.
    registry_->register_command("object", [](const rir::CommandInvocation&) {
      return rir::ready_task(CommandOutcome::result(Json{{"zeta", 1}, {"alpha", {true, nullptr}}, {"mid", 0.5}}));
    });
    registry_->register_command("fails", [](const rir::CommandInvocation&) {
      return rir::ready_task(CommandOutcome::error(Json("it broke")));
    });
    // The invalid byte \xFF reaches the page as U+FFFD (EF BF BD) in the reply.
    registry_->register_command("raw_bytes", [](const rir::CommandInvocation&) {
      return rir::ready_task(CommandOutcome::result(Json("bad \xFF byte")));
    });
    registry_->register_command("no_args", rir::command<>({}, []() -> CommandResult<int> { return 42; }));
    // Every "wait" call shares the fixture's single Gate, which is created when the member is
    // initialized and therefore before SetUp runs.
    registry_->register_command("wait", [gate = gate_](const rir::CommandInvocation&) {
      return std::unique_ptr<rir::CommandTask>(std::make_unique<WaitingTask>(gate, Json("waited")));
    });
    registry_->register_command("set_parameter_value",
                                rir::command<std::uint32_t, double>({"parameterId", "value"},
                                                                    [](std::uint32_t id, double v) -> CommandResult<Json> {
                                                                      return Json{{"id", id}, {"value", v}};
                                                                    }));
    registry_->register_command("set_values", rir::command<std::vector<double>>(
                                                  {"data"}, [](std::vector<double> data) -> CommandResult<Json> {
                                                    return Json(data);
                                                  }));
    build(registry_);
  }

  // Returns only the scripts that this message produced, taken from the scripts recorded before it
  // was posted up to the end after pumping.
  std::vector<std::string> send(const std::string& body) {
    const std::size_t before = view().scripts.size();
    view().post_message(body);
    pump();
    return {view().scripts.begin() + static_cast<std::ptrdiff_t>(before), view().scripts.end()};
  }

  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::shared_ptr<rir::CommandRegistry> registry_;
};

TEST_F(DispatchTest, RepliesWithExactScripts) {
  struct Case {
    std::string body;
    std::string script;
  };
  // A result calls invoke[callback] with its JSON. An error calls invoke[error] with new
  // Error(...). A handler's error string is used as it is, while argument errors carry the message
  // as quoted JSON text, hence the escaped inner quotes. Command names and argument keys are
  // case-sensitive. In strings, quotes and U+2028/U+2029 are escaped, while "</script>" and é pass
  // through as they are. A vector<double> result prints 1 as 1.0.
  const std::vector<Case> cases = {
      {R"({"cmd":"no_args","callback":0,"error":1})", "window.__RIR_INTERNALS__.invoke[0](42)"},
      {R"({"cmd":"object","callback":4294967295,"error":0})",
       R"(window.__RIR_INTERNALS__.invoke[4294967295]({"alpha":[true,null],"mid":0.5,"zeta":1}))"},
      {R"({"cmd":"fails","callback":7,"error":8})", R"(window.__RIR_INTERNALS__.invoke[8](new Error("it broke")))"},
      {R"({"cmd":"Echo","callback":7,"error":8})",
       R"(window.__RIR_INTERNALS__.invoke[8](new Error("Command not found: Echo")))"},
      {R"({"cmd":"echo","callback":7,"error":8})",
       R"(window.__RIR_INTERNALS__.invoke[8](new Error("\"Missing argument 'text' for command 'echo'\"")))"},
      {R"({"cmd":"echo","callback":7,"error":8,"inner":{"Text":"x"}})",
       R"(window.__RIR_INTERNALS__.invoke[8](new Error("\"Missing argument 'text' for command 'echo'\"")))"},
      {R"(["echo",5,6,{"text":"q\"</script>\u2028\u2029é"}])",
       "window.__RIR_INTERNALS__.invoke[5](\"q\\\"</script>\\u2028\\u2029\xC3\xA9\")"},
      {R"({"cmd":"raw_bytes","callback":5,"error":6})", "window.__RIR_INTERNALS__.invoke[5](\"bad \xEF\xBF\xBD byte\")"},
      {R"({"cmd":"set_parameter_value","callback":1,"error":2,"inner":{"value":"x"}})",
       R"(window.__RIR_INTERNALS__.invoke[2](new Error("\"Missing argument 'parameterId' for command 'set_parameter_value'\"")))"},
      {R"({"cmd":"set_parameter_value","callback":1,"error":2,"inner":{"parameterId":-3,"value":1}})",
       R"(window.__RIR_INTERNALS__.invoke[2](new Error("\"Failed to deserialize parameterId: invalid value: number, expected u32\"")))"},
      {R"({"cmd":"set_parameter_value","callback":1,"error":2,"inner":{"parameterId":3,"value":"x"}})",
       R"(window.__RIR_INTERNALS__.invoke[2](new Error("\"Failed to deserialize value: invalid type: string, expected f64\"")))"},
      {R"({"cmd":"set_parameter_value","callback":1,"error":2,"inner":{"parameterId":3,"value":-0.25}})",
       R"(window.__RIR_INTERNALS__.invoke[1]({"id":3,"value":-0.25}))"},
      {R"({"cmd":"set_values","callback":1,"error":2,"inner":{"data":[]}})", "window.__RIR_INTERNALS__.invoke[1]([])"},
      {R"({"cmd":"set_values","callback":1,"error":2,"inner":{"data":[1,-2,0.5]}})",
       "window.__RIR_INTERNALS__.invoke[1]([1.0,-2.0,0.5])"},
      {R"({"cmd":"set_values","callback":1,"error":2,"inner":{"data":3}})",
       R"(window.__RIR_INTERNALS__.invoke[2](new Error("\"Failed to deserialize data: invalid type: number, expected a sequence\"")))"},
      {R"({"cmd":"set_values","callback":1,"error":2,"inner":{"data":[1,"2"]}})",
       R"(window.__RIR_INTERNALS__.invoke[2](new Error("\"Failed to deserialize data: invalid type: string, expected f64\"")))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(send(c.body), std::vector<std::string>{c.script});
  }
}

// A message that parse_invoke_request refuses gets no reply. One log line under "rir::command"
// gives its size in bytes and the reason, and later calls are unaffected.
TEST_F(DispatchTest, MalformedMessagesAreLoggedAndDropped) {
  veva_log::ScopedLogCapture capture;
  EXPECT_EQ(send(R"({"cmd":"no_args","callback":1,"error":2,"inner":null})"), std::vector<std::string>{});
  EXPECT_EQ(send(R"({"cmd":"no_args","callback":1.5,"error":2})"), std::vector<std::string>{});
  const auto messages = capture.messages("rir::command");
  ASSERT_EQ(messages.size(), 2u);
  // 53 is the byte length of the first body.
  EXPECT_EQ(messages[0], "rir dropped a page message of 53 bytes that is not a command call: inner is not an object");
  EXPECT_EQ(messages[1],
            "rir dropped a page message of 42 bytes that is not a command call: callback is not an unsigned 32-bit "
            "integer");
  // The next good call is answered as usual.
  EXPECT_EQ(send(R"({"cmd":"no_args","callback":3,"error":4})"),
            std::vector<std::string>{"window.__RIR_INTERNALS__.invoke[3](42)"});
}

// A call whose task is pending does not hold back the calls after it. Their replies go out first,
// and the waiting reply follows once its gate opens.
TEST_F(DispatchTest, WaitingHandlerIsOvertakenByLaterCalls) {
  view().post_message(R"({"cmd":"wait","callback":10,"error":11})");
  view().post_message(R"({"cmd":"no_args","callback":12,"error":13})");
  view().post_message(R"({"cmd":"echo","callback":14,"error":15,"inner":{"text":"b"}})");
  pump();
  // The first pump polled the waiting task once, so its waker is stored.
  ASSERT_TRUE(gate_->waker.has_value());
  gate_->open = true;
  gate_->waker->wake();
  pump();
  EXPECT_EQ(view().scripts, (std::vector<std::string>{
                                "window.__RIR_INTERNALS__.invoke[12](42)",
                                "window.__RIR_INTERNALS__.invoke[14](\"b\")",
                                "window.__RIR_INTERNALS__.invoke[10](\"waited\")",
                            }));
}

// Registering "wait" again replaces its handler only for new calls. The task already running under
// the old handler still replies "waited" to callback 1.
TEST_F(DispatchTest, ReplacedHandlerFinishesTheCallAlreadyRunning) {
  view().post_message(R"({"cmd":"wait","callback":1,"error":2})");
  pump();
  registry_->register_command("wait", [](const rir::CommandInvocation&) {
    return rir::ready_task(CommandOutcome::result(Json("new")));
  });
  gate_->open = true;
  gate_->waker->wake();
  pump();
  EXPECT_EQ(send(R"({"cmd":"wait","callback":3,"error":4})"),
            std::vector<std::string>{"window.__RIR_INTERNALS__.invoke[3](\"new\")"});
  // The old call's reply was produced before send() ran, so it is first.
  EXPECT_EQ(view().scripts.front(), "window.__RIR_INTERNALS__.invoke[1](\"waited\")");
}

// A message handed to ipc_handler is queued. If the view is destroyed before the queue runs, the
// handler is never called, no script is recorded and nothing is logged.
TEST_F(DispatchTest, ViewDestroyedBeforeDispatchRunsNothing) {
  bool ran = false;
  registry_->register_command("spy", [&ran](const rir::CommandInvocation&) {
    ran = true;
    return rir::ready_task(CommandOutcome::result(Json(nullptr)));
  });
  // A shared record of the view that outlives the view, so the test can inspect it after
  // owner_.reset().
  auto record = host_->views.back();
  veva_log::ScopedLogCapture capture;
  // The message is handed over, then the view goes before its task runs.
  rir::ipc_handler(registry_, R"({"cmd":"spy","callback":1,"error":2})");
  owner_.reset();
  pump();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(record->scripts.empty());
  EXPECT_TRUE(capture.records().empty());
}

// A task that finishes after its view is gone produces no script, and the record shows the view as
// no longer alive.
TEST_F(DispatchTest, ViewDestroyedWhileHandlerWaitsGetsNoReply) {
  auto record = host_->views.back();
  view().post_message(R"({"cmd":"wait","callback":1,"error":2})");
  pump();
  owner_.reset();
  gate_->open = true;
  gate_->waker->wake();
  pump();
  EXPECT_TRUE(record->scripts.empty());
  EXPECT_FALSE(record->alive);
}

// Two hundred calls answered without waiting reply in the order they were posted, each to its own
// callback id 2*i.
TEST_F(DispatchTest, TwoHundredCallsPairUp) {
  for (int i = 0; i < 200; ++i) {
    view().post_message("{\"cmd\":\"echo\",\"callback\":" + std::to_string(2 * i) + ",\"error\":" +
                        std::to_string(2 * i + 1) + ",\"inner\":{\"text\":\"m" + std::to_string(i) + "\"}}");
  }
  pump();
  ASSERT_EQ(view().scripts.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(view().scripts[static_cast<std::size_t>(i)],
              "window.__RIR_INTERNALS__.invoke[" + std::to_string(2 * i) + "](\"m" + std::to_string(i) + "\")");
  }
}

// After a reload the page hands out the same ids again: nothing made for the
// old document (a late reply, a channel's messages or end marker) may reach
// the new one, and the owner hears of the new document between the two
// documents' calls.
TEST_F(DispatchTest, ANewDocumentCutsOffWhatWasMadeForTheOldOne) {
  std::vector<std::string> events;
  std::optional<rir::Channel> kept;
  // Keeps the Channel beyond the call so that the test can send on it after the reload.
  registry_->register_command("keep", rir::command<rir::Channel>({"channel"}, [&](rir::Channel channel) -> CommandResult<Json> {
    events.push_back("keep " + std::to_string(channel.id()));
    kept.emplace(std::move(channel));
    return Json(nullptr);
  }));
  registry_->set_document_start_handler([&] { events.push_back("document"); });

  veva_log::ScopedLogCapture capture;
  // Starts the first document, whose notice runs the handler set above.
  view().start_document();
  view().post_message(R"({"cmd":"keep","callback":0,"error":1,"inner":{"channel":"__CHANNEL__:2"}})");
  view().post_message(R"({"cmd":"wait","callback":3,"error":4})");
  pump();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->send(Json(1)), std::nullopt);
  pump();
  EXPECT_EQ(view().scripts, (std::vector<std::string>{
                                "window.__RIR_INTERNALS__.invoke[0](null)",
                                R"(window.__RIR_INTERNALS__.runCallback(2, {"message":1,"index":0}))",
                            }));
  view().scripts.clear();

  // The reload: the old document's waiting call finishes after the notice.
  view().start_document();
  // Handles the second notice before the old "wait" task is released.
  pump();
  gate_->open = true;
  gate_->waker->wake();
  pump();
  // After the reload, a channel from the old document reports the same error as a closed WebView.
  EXPECT_EQ(kept->send(Json(2)), rir::ChannelError::from(rir::RirError::closed()));
  kept.reset();  // its end marker would land on the new document's id 2
  pump();
  // The old document's late reply to callback 3, its channel message and its end marker all
  // produced no script.
  EXPECT_EQ(view().scripts, std::vector<std::string>{});

  // The new document's own calls and channels work as before.
  view().post_message(R"({"cmd":"keep","callback":0,"error":1,"inner":{"channel":"__CHANNEL__:2"}})");
  pump();
  EXPECT_EQ(kept->send(Json(3)), std::nullopt);
  pump();
  EXPECT_EQ(view().scripts, (std::vector<std::string>{
                                "window.__RIR_INTERNALS__.invoke[0](null)",
                                R"(window.__RIR_INTERNALS__.runCallback(2, {"message":3,"index":0}))",
                            }));
  // The document handler ran before each document's "keep" call, once per document.
  EXPECT_EQ(events, (std::vector<std::string>{"document", "keep 2", "document", "keep 2"}));
  EXPECT_TRUE(capture.records().empty()) << "the notice is not a malformed command call";
}

// The page names each document in its notice. What the bridge sends for that
// document is guarded by the name, so a reply that reaches the page after it
// began reloading (before the new notice arrives) runs nowhere; scripts bound
// to no document stay unguarded. Notices the page cannot have written are
// not notices.
TEST_F(DispatchTest, ScriptsForADocumentCarryItsName) {
  // Registered after build(), like the other additions made within tests.
  registry_->register_command("ping", rir::command<>({}, []() -> CommandResult<Json> { return Json(1); }));
  // Names the document "k3x9", so replies made for it are guarded by that name.
  view().start_document("k3x9");
  view().post_message(R"({"cmd":"ping","callback":0,"error":1})");
  pump();
  // A script evaluated through the handle belongs to no document, so it is sent without a guard.
  EXPECT_EQ(handle().evaluate_script("free()"), std::nullopt);
  pump();
  EXPECT_EQ(view().scripts, (std::vector<std::string>{"window.__RIR_INTERNALS__.invoke[0](1)", "free()"}));
  EXPECT_EQ(view().evaluations, (std::vector<std::size_t>{1, 1}));
  // Only one token is recorded, for the reply, and "free()" carries none.
  EXPECT_EQ(view().document_tokens, std::vector<std::string>{"k3x9"}) << "the reply alone is guarded";
  // joined_scripts puts the scripts together. The guard opens at the very start for a script
  // marked true, and the "documentToken" check does not appear again after the first line, so b()
  // runs unguarded.
  const std::string joined = rir::joined_scripts(
      std::vector<rir::PageScript>{rir::PageScript{"a()", std::nullopt, true}, rir::PageScript{"b()", std::nullopt}},
      "k3x9");
  EXPECT_EQ(joined.find(R"(if ((window.__RIR_INTERNALS__ || {}).documentToken === "k3x9") {)"), 0u) << joined;
  EXPECT_EQ(joined.find("documentToken", joined.find('\n')), std::string::npos) << "b() is not guarded: " << joined;

  // An empty token, an upper-case token, a token with a quote and a number are each refused, and
  // the message is then not treated as a notice.
  for (const char* body : {R"({"rir":"document-start","token":""})", R"({"rir":"document-start","token":"A"})",
                           R"({"rir":"document-start","token":"a"b"})", R"({"rir":"document-start","token":1})"}) {
    EXPECT_EQ(rir::document_start_token(body), std::nullopt) << body;
  }
  // The bare notice constant is accepted and gives an empty token, even though an explicit empty
  // "token" is refused above.
  EXPECT_EQ(rir::document_start_token(rir::kDocumentStartMessage), std::string());
  EXPECT_EQ(rir::document_start_token(R"({"rir":"document-start","token":"z0"})"), std::string("z0"));
}

}  // namespace
