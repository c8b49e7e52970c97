/*
 * Starts the service as a separate process and checks the exact bytes of its replies and console
 * lines for register, publish, snapshot, unregister, malformed and partial input, and disconnects.
 * Each test gets a fresh service on a free port and one connected client from the Requests
 * fixture. Since publishes and some other lines get no reply, tests follow them with a snapshot or
 * with an unregister of an absent name, which is always answered, to know the earlier line has
 * been handled.
 */
#include <gtest/gtest.h>

#include "harness.hpp"
#include "lines.hpp"

namespace service_e2e {
namespace {

// Members are initialised in declaration order, so service must stay above client, whose
// constructor needs service.port().
class Requests : public ::testing::Test {
 protected:
  ServiceProcess service = ServiceProcess::on_free_port();
  Client client{service.port()};
};

const std::string kEmptySnapshot = R"({"reply":"snapshot","instances":[],"mix":null})";

TEST_F(Requests, RegisterPublishSnapshotWithMixOfTwo) {
  client.send_line(register_line("b", R"(["describe"])", R"("Bass \"DI\"")"));
  EXPECT_EQ(line_or_fail(client), kRegistered);
  // The console shows the track as Some("...") with its quotes escaped, and the abilities as a
  // count.
  EXPECT_EQ(service.console_line(), R"(registered b (quillon-tarrow) track=Some("Bass \"DI\"") abilities=1)");

  Client other(service.port());
  other.send_line(register_line("a", R"(["describe","suggest","gain_stage","match_reference","signature"])"));
  EXPECT_EQ(line_or_fail(other), kRegistered);
  EXPECT_EQ(service.console_line(), "registered a (quillon-tarrow) track=None abilities=5");

  // Registered but silent: listed without analysis, no mix.
  client.send_line(kSnapshot);
  // Here a is listed before b although b registered first.
  EXPECT_EQ(line_or_fail(client),
            R"({"reply":"snapshot","instances":[)"
            R"({"instance":"a","context":{"product":"quillon-tarrow","track_name":null,"host":"clap","project_id":null},)"
            R"("abilities":["describe","suggest","gain_stage","match_reference","signature"],"analysis":null},)"
            R"({"instance":"b","context":{"product":"quillon-tarrow","track_name":"Bass \"DI\"","host":"clap",)"
            R"("project_id":null},"abilities":["describe"],"analysis":null}],"mix":null})");

  // Publishes get no reply; the next snapshot shows them sanitised and mixed.
  other.send_line(publish_line("a", analysis_json("-20", "-10", "-1", "11", "1.5", "3")));
  other.send_line(R"({"cmd":"unregister","instance":"nobody"})");  // a round trip: the publish is in
  // Unregistering a name nobody holds is still answered with ok.
  EXPECT_EQ(line_or_fail(other), kOk);
  client.send_line(publish_line("b", analysis_json("-20", "-20", "-6", "-4", "0", "8")));
  client.send_line(kSnapshot);
  const std::string floor15 = "[-20.0,-20.0,-20.0,-20.0,-20.0,-20.0,-20.0,-20.0,-20.0,-20.0,-20.0,-20.0,-20.0,-20.0,-20.0]";
  const std::string mix15 =
      "[-16.9897,-16.9897,-16.9897,-16.9897,-16.9897,-16.9897,-16.9897,-16.9897,-16.9897,-16.9897,-16.9897,-16.9897,"
      "-16.9897,-16.9897,-16.9897]";
  // Values are sanitised: a's width 1.5 shows as 1.0 and b's crest -4 as 0.0. The mix sums linear
  // loudness: 10*log10(0.1+0.01) gives lufs -9.586; each band sums two -20 dB powers,
  // 10*log10(0.02) = -16.9897. Peak is the higher -1. Crest and width are weighted by linear
  // loudness: (11*0.1+0*0.01)/0.11 = 10.0 and (1.0*0.1+0*0.01)/0.11 = 0.909.
  EXPECT_EQ(line_or_fail(client),
            R"({"reply":"snapshot","instances":[)"
            R"({"instance":"a","context":{"product":"quillon-tarrow","track_name":null,"host":"clap","project_id":null},)"
            R"("abilities":["describe","suggest","gain_stage","match_reference","signature"],"analysis":{"bands_db":)" +
                floor15 + R"(,"lufs":-10.0,"peak_db":-1.0,"crest_db":11.0,"width":1.0,"revision":3}},)"
                R"({"instance":"b","context":{"product":"quillon-tarrow","track_name":"Bass \"DI\"","host":"clap",)"
                R"("project_id":null},"abilities":["describe"],"analysis":{"bands_db":)" +
                floor15 + R"(,"lufs":-20.0,"peak_db":-6.0,"crest_db":0.0,"width":0.0,"revision":8}}],)"
                R"("mix":{"bands_db":)" +
                mix15 + R"(,"lufs":-9.586073,"peak_db":-1.0,"crest_db":10.0,"width":0.90909094,"revision":2}})");
}

TEST_F(Requests, EmptyRegistryAndSilentInstances) {
  client.send_line(kSnapshot);
  EXPECT_EQ(line_or_fail(client), kEmptySnapshot);
  client.send_line(register_line("q"));
  EXPECT_EQ(line_or_fail(client), kRegistered);
  // Revision 0 and lufs at the floor are listed but do not enter the mix.
  client.send_line(publish_line("q", analysis_json("-3", "-200", "-1", "0", "0", "5")));
  client.send_line(kSnapshot);
  const auto reply = line_or_fail(client);
  // The floor value is still listed as published, as -200.0.
  EXPECT_NE(reply.find(R"("lufs":-200.0)"), std::string::npos) << reply;
  // The last 11 characters are exactly "mix":null}.
  EXPECT_EQ(reply.substr(reply.size() - 11), R"("mix":null})");
}

TEST_F(Requests, RepliesToEachKindOfLine) {
  struct Case {
    std::string sent;
    std::optional<std::string> reply;  // nothing: no reply at all
  };
  // Blank lines, including a lone no-break space, reply lines sent by a client and a publish for
  // an unregistered name get no answer. Two JSON texts on one line, or text that is not JSON, get
  // the unparseable error. Trailing spaces and an extra CR count as white space. A one-element
  // array naming the command is answered like the object form.
  const Case cases[] = {
      {"\r\n", std::nullopt},
      {"   \t\n", std::nullopt},
      {"\xc2\xa0\n", std::nullopt},
      {R"({"reply":"ok"})" "\n", std::nullopt},
      {R"({"reply":"invoked","id":5,"result":1})" "\n", std::nullopt},
      {publish_line("nobody", analysis_json("0", "0", "0", "0", "0", "1")) + "\n", std::nullopt},
      {R"({"cmd":"snapshot"}{"cmd":"snapshot"})" "\n", kUnparseable},
      {"not json\n", kUnparseable},
      {R"({"cmd":"snapshot"}  )" "\r\r\n", kEmptySnapshot},
      {R"(["snapshot"])" "\n", kEmptySnapshot},
      {R"({"cmd":"unregister","instance":"nobody"})" "\n", kOk},
      {register_line("x", "[]", "null", 2) + "\n",
       R"({"reply":"error","message":"protocol 2 not supported (service speaks 1) - update the Ostrel service"})"},
  };
  for (const auto& c : cases) {
    client.send_raw(c.sent);
    // A snapshot after each line shows whether a reply came before it.
    client.send_line(kSnapshot);
    if (c.reply) {
      EXPECT_EQ(line_or_fail(client), *c.reply) << c.sent;
    }
    // If an unexpected reply came before the snapshot, this comparison fails.
    EXPECT_EQ(line_or_fail(client), kEmptySnapshot) << c.sent;
  }
  // Nothing was registered by the wrong protocol number.
  client.send_line(R"({"cmd":"invoke","id":1,"instance":"x","ability":"a","args":null})");
  // The invoke shows that the register sent with protocol 2 left no record of x.
  EXPECT_EQ(line_or_fail(client), R"({"reply":"error","id":1,"message":"no instance x is registered"})");
}

TEST_F(Requests, HalfLinesByteAtATimeAndLastLineWithoutLineFeed) {
  const std::string line = register_line("slow") + "\r\n";
  // The register arrives one byte per send, ending in CRLF, and is still answered once.
  for (char c : line) client.send_raw(std::string(1, c));
  EXPECT_EQ(line_or_fail(client), kRegistered);
  client.send_raw(R"({"cmd":"sna)");
  // Half a line is held without any answer until its line feed arrives.
  EXPECT_FALSE(client.read_line(200ms));
  client.send_raw("pshot\"}\n{\"cmd\":\"unregister\",\"instance\":\"slow\"}");
  // The two halves were joined into one snapshot line; the unregister after it has no line feed
  // yet, so it is held.
  EXPECT_NE(line_or_fail(client).find(R"("instance":"slow")"), std::string::npos);
  EXPECT_FALSE(client.read_line(200ms));
  client.shutdown_write();  // the unterminated last line still counts
  EXPECT_EQ(line_or_fail(client), kOk);
  // After the write side closes, the service answers the unterminated line and then closes the
  // connection.
  EXPECT_TRUE(client.closed_by_peer());
}

TEST_F(Requests, LastLineKeepsItsCarriageReturn) {
  client.send_raw(R"({"cmd":"snapshot"})" "\r");
  client.shutdown_write();
  EXPECT_EQ(line_or_fail(client), kEmptySnapshot);  // CR is white space after the JSON text
}

// A connection that ends while holding a name produces a disconnect console line; one that
// unregistered its own name first ends silently.
TEST_F(Requests, DisconnectAndUnregisterLines) {
  {
    Client c(service.port());
    c.send_line(register_line("gone"));
    EXPECT_EQ(line_or_fail(c), kRegistered);
    EXPECT_EQ(service.console_line(), "registered gone (quillon-tarrow) track=None abilities=0");
  }
  EXPECT_EQ(service.console_line(), "instance gone disconnected");
  {
    // Unregistering its own name first: no disconnect line.
    Client c(service.port());
    c.send_line(register_line("polite"));
    EXPECT_EQ(line_or_fail(c), kRegistered);
    EXPECT_EQ(service.console_line(), "registered polite (quillon-tarrow) track=None abilities=0");
    c.send_line(R"({"cmd":"unregister","instance":"polite"})");
    EXPECT_EQ(line_or_fail(c), kOk);
  }
  // No console line is expected within a second.
  EXPECT_EQ(service.console_line(1s), std::nullopt);
  client.send_line(kSnapshot);
  EXPECT_EQ(line_or_fail(client), kEmptySnapshot);
}

TEST_F(Requests, RegisteringATakenNameTakesItOver) {
  Client first(service.port());
  first.send_line(register_line("same", R"(["a"])"));
  EXPECT_EQ(line_or_fail(first), kRegistered);
  first.send_line(publish_line("same", analysis_json("-1", "-1", "-1", "1", "1", "1")));
  first.send_line(kSnapshot);  // a round trip: the publish has been handled
  EXPECT_NE(line_or_fail(first).find(R"("revision":1}}])"), std::string::npos);
  client.send_line(register_line("same", R"(["b"])"));
  EXPECT_EQ(line_or_fail(client), kRegistered);
  client.send_line(kSnapshot);
  const auto reply = line_or_fail(client);
  // The new holder's abilities replace the old ones, and the earlier analysis is dropped.
  EXPECT_NE(reply.find(R"("abilities":["b"],"analysis":null)"), std::string::npos) << reply;
  // Invokes now reach the new holder of the name.
  Client caller(service.port());
  caller.send_line(invoke_line(3, "same", "b", "null"));
  const auto forwarded = line_or_fail(client);
  EXPECT_NE(forwarded.find(R"("instance":"same","ability":"b","args":null})"), std::string::npos) << forwarded;
  EXPECT_FALSE(first.read_line(200ms));
}

TEST_F(Requests, ConsoleNamesAreEscaped) {
  client.send_line(register_line(R"(evil\nregistered fake (x) track=None abilities=0)", "[]", R"("t\u0007")"));
  EXPECT_EQ(line_or_fail(client), kRegistered);
  EXPECT_EQ(service.console_line(),
            R"(registered evil\nregistered fake (x) track=None abilities=0 (quillon-tarrow) track=Some("t\u{7}") abilities=0)");
  client.kill();
  EXPECT_EQ(service.console_line(), R"(instance evil\nregistered fake (x) track=None abilities=0 disconnected)");
}

TEST_F(Requests, InvalidUtf8EndsTheConnection) {
  client.send_line(register_line("u"));
  EXPECT_EQ(line_or_fail(client), kRegistered);
  EXPECT_TRUE(service.console_line());
  // A 0xff byte inside a string is not valid UTF-8; the service closes the connection instead of
  // replying, and the name goes with it.
  client.send_raw("{\"cmd\":\"snapshot\",\"x\":\"\xff\"}\n");
  EXPECT_TRUE(client.closed_by_peer());
  EXPECT_EQ(service.console_line(), "instance u disconnected");
}

}  // namespace
}  // namespace service_e2e
