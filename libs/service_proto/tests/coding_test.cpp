/*
 * Round-trips protocol text through the coding layer: each case parses a line as a request, a
 * response or either family, writes the result back, and compares it byte for byte with expected
 * text. One check therefore pins both what the reader accepts and the writer's single form for it.
 * The writing tests fix key order, nulls for absent optionals and non-finite floats, string
 * escapes, and how floats and integers are told apart. The reading tests list accepted and refused
 * lines, the float range limits and the nesting depth. Clamping by sanitize_analysis is checked on
 * its own at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "service_proto/coding.hpp"

namespace sp = service_proto;

namespace {

// Fifteen bands, the count the reader needs: fourteen and sixteen are both among the refused
// lines. All are integers, so the lines built from this also show integer text read into float
// fields.
const std::string kBands15 = "[-200,-200,-200,-200,-200,-200,-200,-200,-200,-200,-200,-200,-200,-200,-200]";
// A complete analysis in wire order with integer-valued numbers; the writer gives these back as
// floats with a decimal point (-20 becomes -20.0), as the publish case in AcceptedRequests shows.
const std::string kAnalysis =
    R"({"bands_db":)" + kBands15 + R"(,"lufs":-20,"peak_db":-3,"crest_db":6,"width":0.5,"revision":7})";

// Band 3 differs from the rest, so a wrong band index would show in the written array as -12.5 in
// a different position.
sp::TrackAnalysis sample_analysis() {
  sp::TrackAnalysis a;
  a.bands_db.fill(-200.0f);
  a.bands_db[3] = -12.5f;
  a.lufs = -20.0f;
  a.peak_db = -3.0f;
  a.crest_db = 6.0f;
  a.width = 0.5f;
  a.revision = 7;
  return a;
}

// --- writing: exact bytes -------------------------------------------------

TEST(Writing, FixedMessages) {
  // The tag key always comes first: "cmd" for requests, "reply" for responses.
  EXPECT_EQ(sp::write_request(sp::request::Snapshot{}), R"({"cmd":"snapshot"})");
  EXPECT_EQ(sp::write_response(sp::response::Ok{}), R"({"reply":"ok"})");
  EXPECT_EQ(sp::write_response(sp::response::Registered{1}), R"({"reply":"registered","protocol":1})");
  // With no id the "id" key is left out entirely, not written as null; with id 42 it sits between
  // the tag and the message.
  EXPECT_EQ(sp::write_response(sp::response::Error{std::nullopt, "unparseable frame"}),
            R"({"reply":"error","message":"unparseable frame"})");
  EXPECT_EQ(sp::write_response(sp::response::Error{42, "x"}), R"({"reply":"error","id":42,"message":"x"})");
}

TEST(Writing, RecordsInWireOrderWithNulls) {
  // Built positionally as protocol, instance, context (product, track_name, host, project_id),
  // then abilities. Absent context fields are written as null, not left out, and record keys keep
  // declaration order rather than being sorted.
  sp::request::Register reg{1, "inst-1", {"quillon-tarrow", "Gtr", std::nullopt, std::nullopt}, {"describe", "signature"}};
  EXPECT_EQ(sp::write_request(reg),
            R"({"cmd":"register","protocol":1,"instance":"inst-1","context":{"product":"quillon-tarrow",)"
            R"("track_name":"Gtr","host":null,"project_id":null},"abilities":["describe","signature"]})");

  sp::response::Snapshot snap;
  // Empty abilities are written as [], an absent analysis as null, and the snapshot's mix, never
  // set here, still appears as null.
  snap.instances.push_back({"a", {"p", std::nullopt, "clap", "proj"}, {}, std::nullopt});
  EXPECT_EQ(sp::write_response(snap),
            R"({"reply":"snapshot","instances":[{"instance":"a","context":{"product":"p","track_name":null,)"
            R"("host":"clap","project_id":"proj"},"abilities":[],"analysis":null}],"mix":null})");

  sp::request::Publish pub{"a", sample_analysis()};
  // A NaN width is written as null, while the finite floats get a decimal point (-200.0) so that
  // they read back as floats, not integers.
  pub.analysis.width = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(sp::write_request(pub),
            R"({"cmd":"publish","instance":"a","analysis":{"bands_db":[-200.0,-200.0,-200.0,-12.5,-200.0,)"
            R"(-200.0,-200.0,-200.0,-200.0,-200.0,-200.0,-200.0,-200.0,-200.0,-200.0],"lufs":-20.0,)"
            R"("peak_db":-3.0,"crest_db":6.0,"width":null,"revision":7}})");
}

TEST(Writing, StringEscapes) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/\x7f", "\"/\x7f\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb8", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb8\""},
      {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},  // invalid UTF-8 is replaced, never passed on
  };
  for (const auto& c : cases) {
    // write_string appends, so the output starts empty for each case.
    std::string out;
    sp::write_string(out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

TEST(Writing, ValuesSortKeysAndKeepIntegers) {
  // The written form shows the rules for numbers inside values. 1e2 becomes 100.0, since exponent
  // text reads as a float, and -0 becomes -0.0. 18446744073709551615 is the largest unsigned
  // 64-bit integer and stays an integer, while one more becomes a float. -9223372036854775808, the
  // smallest signed 64-bit integer, likewise stays while one less becomes a float. Keys are sorted
  // bytewise, so "B" comes before "a".
  const auto parsed = sp::parse_request(
      R"({"cmd":"invoke","id":1,"instance":"x","ability":"y","args":{"b":[1e2,-0,-5,18446744073709551615,)"
      R"(18446744073709551616,-9223372036854775808,-9223372036854775809,0.1],"a":2.50,"B":true,"c":null}})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(sp::write_request(*parsed),
            R"({"cmd":"invoke","id":1,"instance":"x","ability":"y","args":{"B":true,"a":2.5,"b":[100.0,-0.0,-5,)"
            R"(18446744073709551615,1.8446744073709552e+19,-9223372036854775808,-9.223372036854776e+18,0.1],)"
            R"("c":null}})");
}

// Arguments and results are kept as their text in the protocol's layout,
// written while the line is read; the text is the one the value's tree gives.
TEST(Writing, ValueTextAsItsTreeGivesIt) {
  struct Case {
    std::string args;
    std::string text;
  };
  // 126 nested arrays, the deepest args that are accepted; RejectedLines shows that 127 are
  // refused.
  const std::string deep = std::string(126, '[') + std::string(126, ']');
  const Case cases[] = {
      {R"({"b":{"d":1,"c":2},"a":[{"z":0,"y":1}]})", R"({"a":[{"y":1,"z":0}],"b":{"c":2,"d":1}})"},
      {R"({"k":{"x":1},"k":{"y":2}})", R"({"k":{"y":2}})"},
      {R"({"b":1,"a":1,"b":2,"a":3,"c":[]})", R"({"a":3,"b":2,"c":[]})"},
      {R"({"\u0001":1,"!":2,"\"":3,"\u00e9":4,"\\":5})", R"({"\u0001":1,"!":2,"\"":3,"\\":5,"é":4})"},
      {R"({"ab":1,"a":2,"":3})", R"({"":3,"a":2,"ab":1})"},
      {R"({"a":1,"b":2})", R"({"a":1,"b":2})"},
      {R"({ "a" : [ 1 , { } , [ ] ] })", R"({"a":[1,{},[]]})"},
      {R"("\/\u00e9\n\u001f")", R"("/é\n\u001f")"},
      {"[1E2,0.5e-6,1e-7,123456789012345678,-0.0,0e0,-0,1e-400,-12]",
       "[100.0,5e-7,1e-7,123456789012345678,-0.0,0.0,-0.0,0.0,-12]"},
      {"[true,false,null]", "[true,false,null]"},
      {"7", "7"},
      {deep, deep},
  };
  for (const auto& c : cases) {
    // Args are reachable only through a parsed message, so each case is wrapped in an otherwise
    // fixed invoke line.
    const auto parsed = sp::parse_request(R"({"cmd":"invoke","id":1,"instance":"x","ability":"y","args":)" + c.args + "}");
    ASSERT_TRUE(parsed) << c.args;
    const auto& args = std::get<sp::request::Invoke>(*parsed).args;
    // text() is the text stored during reading; the next check rebuilds text from value() to show
    // that the two agree.
    EXPECT_EQ(args.text(), c.text) << c.args;
    // Its tree, written again, gives the same text.
    EXPECT_EQ(sp::JsonText(args.value()).text(), c.text) << c.args;
  }
  // A default JsonText holds null, and one built from a Value sorts keys the same way (b before a
  // becomes a before b).
  EXPECT_EQ(sp::JsonText().text(), "null");
  EXPECT_EQ(sp::JsonText(sp::Value{{"b", 2.5}, {"a", 1u}}).text(), R"({"a":1,"b":2.5})");
  // The integer/float split survives construction: 2 stays an integer and 2.0 stays a float, which
  // is what lets the writer print 2 and 2.0 differently.
  EXPECT_TRUE(sp::JsonText(2).value().is_number_integer());
  EXPECT_TRUE(sp::JsonText(2.0).value().is_number_float());
}

// --- reading: accepted lines and what they hold ----------------------------

TEST(Reading, AcceptedRequests) {
  struct Case {
    std::string line;
    std::string rewritten;  // what the writer makes of it
  };
  // Accepted: the tag in any position; unknown fields, even duplicated, ignored; the array form
  // with positional fields; trailing whitespace; a "reply" key ignored by the request reader; an
  // id of the largest unsigned 64-bit value; missing context fields defaulting to null; a
  // surrogate pair in an ignored field.
  const Case cases[] = {
      {R"({"instance":"a","cmd":"unregister"})", R"({"cmd":"unregister","instance":"a"})"},  // tag last
      {R"({"cmd":"snapshot","extra":1,"extra":2})", R"({"cmd":"snapshot"})"},
      {R"(["snapshot"])", R"({"cmd":"snapshot"})"},
      {"{\"cmd\":\"snapshot\"} \t\r\n ", R"({"cmd":"snapshot"})"},
      {R"({"cmd":"snapshot","reply":"ok"})", R"({"cmd":"snapshot"})"},
      {R"({"cmd":"invoke","id":18446744073709551615,"instance":"a","ability":"b","args":null})",
       R"({"cmd":"invoke","id":18446744073709551615,"instance":"a","ability":"b","args":null})"},
      {R"({"cmd":"invoke","id":1,"instance":"a","ability":"b","args":{"k":1,"k":2}})",
       R"({"cmd":"invoke","id":1,"instance":"a","ability":"b","args":{"k":2}})"},
      {R"({"cmd":"register","protocol":1,"instance":"i","context":{"product":"p"},"abilities":[],"x":{"y":1}})",
       R"({"cmd":"register","protocol":1,"instance":"i","context":{"product":"p","track_name":null,"host":null,)"
       R"("project_id":null},"abilities":[]})"},
      {R"(["register",2,"i",["p",null,"h",null],["a"]])",
       R"({"cmd":"register","protocol":2,"instance":"i","context":{"product":"p","track_name":null,"host":"h",)"
       R"("project_id":null},"abilities":["a"]})"},
      {R"({"cmd":"publish","instance":"a","analysis":)" + kAnalysis + "}",
       R"({"cmd":"publish","instance":"a","analysis":{"bands_db":[-200.0,-200.0,-200.0,-200.0,-200.0,-200.0,)"
       R"(-200.0,-200.0,-200.0,-200.0,-200.0,-200.0,-200.0,-200.0,-200.0],"lufs":-20.0,"peak_db":-3.0,)"
       R"("crest_db":6.0,"width":0.5,"revision":7}})"},
      {R"(["publish","a",[)" + kBands15 + R"(,1e-50,-3.4028235e38,3.40282356e38,0.1,0]])",
       R"({"cmd":"publish","instance":"a","analysis":{"bands_db":[-200.0,-200.0,-200.0,-200.0,-200.0,-200.0,)"
       R"(-200.0,-200.0,-200.0,-200.0,-200.0,-200.0,-200.0,-200.0,-200.0],"lufs":0.0,"peak_db":-3.4028235e+38,)"
       R"("crest_db":3.4028235e+38,"width":0.1,"revision":0}})"},
      {R"({"cmd":"snapshot","k":"\ud83c\udfb8"})", R"({"cmd":"snapshot"})"},
  };
  for (const auto& c : cases) {
    const auto parsed = sp::parse_request(c.line);
    ASSERT_TRUE(parsed) << c.line;
    // Comparing the rewrite shows which fields survived reading, not only that reading succeeded.
    EXPECT_EQ(sp::write_request(*parsed), c.rewritten) << c.line;
  }
}

TEST(Reading, AcceptedResponses) {
  struct Case {
    std::string line;
    std::string rewritten;
  };
  // Accepted: an id of null, treated as no id; the positional error [tag, id, message]; keys in
  // any order; a "cmd" key ignored by the response reader; positional snapshot instances; and an
  // absent mix, written back as null.
  const Case cases[] = {
      {R"({"reply":"error","message":"m"})", R"({"reply":"error","message":"m"})"},
      {R"({"reply":"error","id":null,"message":"m"})", R"({"reply":"error","message":"m"})"},
      {R"(["error",5,"m"])", R"({"reply":"error","id":5,"message":"m"})"},
      {R"({"result":[1,"two"],"id":9,"reply":"invoked"})", R"({"reply":"invoked","id":9,"result":[1,"two"]})"},
      {R"(["ok"])", R"({"reply":"ok"})"},
      {R"({"cmd":"snapshot","reply":"ok"})", R"({"reply":"ok"})"},
      {R"({"reply":"snapshot","instances":[["a",["p",null,null,null],["x"],null]],"mix":null})",
       R"({"reply":"snapshot","instances":[{"instance":"a","context":{"product":"p","track_name":null,)"
       R"("host":null,"project_id":null},"abilities":["x"],"analysis":null}],"mix":null})"},
      {R"({"reply":"snapshot","instances":[]})", R"({"reply":"snapshot","instances":[],"mix":null})"},
  };
  for (const auto& c : cases) {
    const auto parsed = sp::parse_response(c.line);
    ASSERT_TRUE(parsed) << c.line;
    EXPECT_EQ(sp::write_response(*parsed), c.rewritten) << c.line;
  }
}

TEST(Reading, IntegerBandsReadAsFloats) {
  const auto parsed = sp::parse_request(R"({"cmd":"publish","instance":"a","analysis":)" + kAnalysis + "}");
  ASSERT_TRUE(parsed);
  const auto& a = std::get<sp::request::Publish>(*parsed).analysis;
  // The integer text -200 is read into a float field, while revision stays an unsigned integer.
  EXPECT_EQ(a.bands_db[0], -200.0f);
  EXPECT_EQ(a.width, 0.5f);
  EXPECT_EQ(a.revision, 7u);
}

TEST(Reading, IntegerF32RoundsFromDigits) {
  // 2^24 + 1 lies halfway between two floats and rounds to even; numbers just
  // above the largest float still round down to it.
  const std::string head = R"({"cmd":"publish","instance":"a","analysis":{"bands_db":)" + kBands15 + R"(,"lufs":)";
  const std::string tail = R"(,"peak_db":0,"crest_db":0,"width":0,"revision":0}})";
  // Places the number as lufs in an otherwise valid line, so only that number decides the outcome.
  const auto lufs = [&](const std::string& number) {
    return std::get<sp::request::Publish>(*sp::parse_request(head + number + tail)).analysis.lufs;
  };
  EXPECT_EQ(lufs("16777217"), 16777216.0f);
  EXPECT_EQ(lufs("3.4028235e38"), 3.4028235e38f);
  // One below the 39-digit integer that F32BeyondTheFloatRange refuses, so the switch from
  // rounding down to the largest float to refusing lies between these two numbers.
  EXPECT_EQ(lufs("340282356779733661637539395458142568447"), 3.4028235e38f);
  EXPECT_EQ(lufs("-3.40282356e38"), -3.4028235e38f);
}

// A number that would round to a float infinity is refused on read: the
// infinity would be written back as null, which no reader accepts, so a
// relayed analysis or snapshot would become unreadable.
TEST(Reading, F32BeyondTheFloatRangeIsRefused) {
  const std::string head = R"({"cmd":"publish","instance":"a","analysis":{"bands_db":)" + kBands15 + R"(,"lufs":)";
  const std::string tail = R"(,"peak_db":0,"crest_db":0,"width":0,"revision":0}})";
  // Refused: beyond the float range in both signs, 61-digit integers, the 39-digit boundary
  // integer, the same boundary as a decimal, and 1e308, which fits a double but not a float.
  for (const std::string& number :
       {std::string("1e39"), std::string("-1e39"), std::string("1") + std::string(60, '0'),
        std::string("-1") + std::string(60, '0'), std::string("340282356779733661637539395458142568448"),
        std::string("3.4028235677973366e38"), std::string("1e308")}) {
    EXPECT_FALSE(sp::parse_request(head + number + tail)) << number;
  }
  // The same refusal holds in the positional form, here in peak and crest.
  EXPECT_FALSE(sp::parse_request(R"(["publish","a",[)" + kBands15 + R"(,1e-50,-1e39,1e39,0.1,0]])"));
  const std::string bands_with_huge = "[1e39,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";
  // And inside a response: a snapshot's mix with one band beyond range makes the whole reply
  // unreadable.
  EXPECT_FALSE(sp::parse_response(R"({"reply":"snapshot","instances":[],"mix":{"bands_db":)" + bands_with_huge +
                                  R"(,"lufs":0,"peak_db":0,"crest_db":0,"width":0,"revision":1}})"));
}

TEST(Reading, RejectedLines) {
  const std::string publish_head = R"({"cmd":"publish","instance":"a","analysis":{"bands_db":)";
  const std::string publish_tail = R"(,"lufs":0,"peak_db":0,"crest_db":0,"width":0,"revision":0}})";
  const std::string bands14 = "[0,0,0,0,0,0,0,0,0,0,0,0,0,0]";
  const std::string bands16 = "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";
  const std::string deep_ok = std::string(126, '[') + std::string(126, ']');
  // 127 levels in args, plus the message's own object, make 128, one past the accepted depth.
  const std::string deep_bad = std::string(127, '[') + std::string(127, ']');
  // Also refused: a duplicated known field (while duplicated unknown fields pass), the wrong
  // types, a wrong-case tag, a response tag, protocol as a float or outside 32 bits, a positional
  // context of 3 or 5 items, the id -0, a missing args, and non-JSON number or string forms.
  const std::string rejected[] = {
      "",
      "5",
      "\"snapshot\"",
      "[]",
      R"({"cmd":"snapshot"}{"cmd":"snapshot"})",
      R"({"cmd":"snapshot"} x)",
      "\xc2\xa0{\"cmd\":\"snapshot\"}",  // only space, tab, LF, CR may surround the text
      "\xef\xbb\xbf{\"cmd\":\"snapshot\"}",  // nor a byte-order mark, as in every reader of ours
      R"(["snapshot",1])",
      R"({"cmd":"registered","protocol":1})",
      R"({"instance":"a"})",
      R"({"cmd":"unregister","cmd":"unregister","instance":"a"})",
      R"({"cmd":5})",
      R"({"cmd":"Snapshot"})",
      R"({"cmd":"unregister","instance":"a","instance":"b"})",
      R"({"cmd":"unregister"})",
      R"({"cmd":"unregister","instance":null})",
      R"({"cmd":"register","protocol":1.0,"instance":"i","context":{"product":"p"},"abilities":[]})",
      R"({"cmd":"register","protocol":1e0,"instance":"i","context":{"product":"p"},"abilities":[]})",
      R"({"cmd":"register","protocol":-1,"instance":"i","context":{"product":"p"},"abilities":[]})",
      R"({"cmd":"register","protocol":4294967296,"instance":"i","context":{"product":"p"},"abilities":[]})",
      R"({"cmd":"register","protocol":"1","instance":"i","context":{"product":"p"},"abilities":[]})",
      R"({"cmd":"register","protocol":1,"instance":"i","context":{"product":"p","track_name":5},"abilities":[]})",
      R"({"cmd":"register","protocol":1,"instance":"i","context":{"track_name":"t"},"abilities":[]})",
      R"({"cmd":"register","protocol":1,"instance":"i","context":{"product":"p"},"abilities":[1]})",
      R"(["register",1,"i",["p",null,null],[]])",
      R"(["register",1,"i",["p",null,null,null,null],[]])",
      R"({"cmd":"invoke","id":18446744073709551616,"instance":"a","ability":"b","args":1})",
      R"({"cmd":"invoke","id":-0,"instance":"a","ability":"b","args":1})",
      R"({"cmd":"invoke","id":1,"instance":"a","ability":"b"})",
      publish_head + bands14 + publish_tail,
      publish_head + bands16 + publish_tail,
      publish_head + R"([0,0,0,0,0,0,0,0,0,0,0,0,0,0,null])" + publish_tail,
      R"({"cmd":"publish","instance":"a","analysis":{"bands_db":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"lufs":null,)"
      R"("peak_db":0,"crest_db":0,"width":0,"revision":0}})",
      R"({"cmd":"publish","instance":"a","analysis":{"bands_db":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"lufs":1e309,)"
      R"("peak_db":0,"crest_db":0,"width":0,"revision":0}})",
      R"({"cmd":"snapshot","x":01})",
      R"({"cmd":"snapshot","x":1.})",
      R"({"cmd":"snapshot","x":NaN})",
      R"({"cmd":"snapshot","x":"\ud800"})",
      R"({"cmd":"snapshot","x":"\udc00"})",
      R"({"cmd":"snapshot","x":"a\qb"})",
      "{\"cmd\":\"snapshot\",\"x\":\"tab\there\"}",
      "{\"cmd\":\"snapshot\",\"x\":\"\xff\"}",
      R"({"cmd":"snapshot",})",
      R"({'cmd':'snapshot'})",
      R"({"cmd":"invoke","id":1,"instance":"a","ability":"b","args":)" + deep_bad + "}",
  };
  for (const auto& line : rejected) EXPECT_FALSE(sp::parse_request(line)) << line;

  // 126 levels inside the message's own object make 127: still accepted.
  EXPECT_TRUE(sp::parse_request(R"({"cmd":"invoke","id":1,"instance":"a","ability":"b","args":)" + deep_ok + "}"));
  // A too small number reads as zero.
  EXPECT_TRUE(sp::parse_request(R"({"cmd":"snapshot","x":1e-400})"));
}

TEST(Reading, ResponseFamilyRejections) {
  // Refused: invoked without id or without result, a fractional id, an error without message, a
  // duplicated known field, a snapshot without instances (mix may be missing, instances may not),
  // extra positional items, and a request line.
  const std::string rejected[] = {
      R"({"reply":"invoked","result":1})",
      R"({"reply":"invoked","id":1})",
      R"({"reply":"error","id":1.5,"message":"m"})",
      R"({"reply":"error"})",
      R"({"reply":"registered","protocol":1,"protocol":1})",
      R"({"reply":"snapshot","mix":null})",
      R"(["ok",null])",
      R"({"cmd":"snapshot"})",
  };
  for (const auto& line : rejected) EXPECT_FALSE(sp::parse_response(line)) << line;
}

// A line is read once for both families: the preferred family's message
// when it is one, else the other's.
TEST(Reading, OneReadForBothFamilies) {
  // Both tags are present with each family's fields complete, so the preferred family decides
  // which message is returned.
  const std::string both = R"({"cmd":"unregister","instance":"a","reply":"ok"})";
  const auto as_request = sp::parse_message(both, sp::Family::Request);
  ASSERT_TRUE(as_request);
  EXPECT_EQ(sp::write_request(std::get<sp::Request>(*as_request)), R"({"cmd":"unregister","instance":"a"})");
  const auto as_response = sp::parse_message(both, sp::Family::Response);
  ASSERT_TRUE(as_response);
  EXPECT_EQ(sp::write_response(std::get<sp::Response>(*as_response)), R"({"reply":"ok"})");

  // A tag of one family with the fields of the other falls back to the other.
  const auto only_response = sp::parse_message(R"({"cmd":"unregister","reply":"error","message":"m"})",
                                               sp::Family::Request);
  // The "cmd" tag names a request whose instance field is missing, so the line falls back to the
  // response family.
  ASSERT_TRUE(only_response);
  EXPECT_EQ(sp::write_response(std::get<sp::Response>(*only_response)), R"({"reply":"error","message":"m"})");
  // Unknown tags in both families leave no fallback: refused.
  EXPECT_FALSE(sp::parse_message(R"({"cmd":"nope","reply":"nope"})", sp::Family::Request));
  EXPECT_FALSE(sp::parse_message("[1]", sp::Family::Response));

  // A reader that drops snapshot replies has their summaries checked, not kept.
  const std::string snapshot = R"({"reply":"snapshot","instances":[["a",["p",null,null,null],["x"],null]],"mix":null})";
  // With false, snapshot replies are still checked in full but their instances are not kept, so
  // the result is an empty Snapshot; a context of 5 still fails the check.
  const auto dropped = sp::parse_message(snapshot, sp::Family::Request, false);
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(std::get<sp::response::Snapshot>(std::get<sp::Response>(*dropped)).instances.empty());
  EXPECT_FALSE(sp::parse_message(R"({"reply":"snapshot","instances":[["a",5,["x"],null]],"mix":null})",
                                 sp::Family::Request, false));
}

TEST(Sanitize, FloorsAndClamps) {
  sp::TrackAnalysis a = sample_analysis();
  const float inf = std::numeric_limits<float>::infinity();
  a.bands_db[0] = inf;
  a.bands_db[1] = -inf;
  a.bands_db[2] = std::nanf("");
  a.bands_db[3] = -500.0f;
  a.bands_db[4] = 3.0f;
  a.lufs = std::nanf("");
  a.peak_db = inf;
  a.crest_db = -3.0f;
  a.width = 1.5f;
  // Infinities, NaN and values below -200 go to the -200 floor in bands, lufs and peak; +inf goes
  // to the floor too, not to a ceiling. Crest is floored at 0, width is clamped to the range 0..1,
  // and revision is left as it was.
  const auto s = sp::sanitize_analysis(a);
  EXPECT_EQ(s.bands_db[0], -200.0f);
  EXPECT_EQ(s.bands_db[1], -200.0f);
  EXPECT_EQ(s.bands_db[2], -200.0f);
  EXPECT_EQ(s.bands_db[3], -200.0f);
  EXPECT_EQ(s.bands_db[4], 3.0f);
  EXPECT_EQ(s.lufs, -200.0f);
  EXPECT_EQ(s.peak_db, -200.0f);
  EXPECT_EQ(s.crest_db, 0.0f);
  EXPECT_EQ(s.width, 1.0f);
  EXPECT_EQ(s.revision, 7u);
  a.width = -0.2f;
  a.crest_db = std::nanf("");
  // Both calls sanitize the same input: width -0.2 clamps up to 0, and a NaN crest becomes 0, the
  // same as a negative one.
  EXPECT_EQ(sp::sanitize_analysis(a).width, 0.0f);
  EXPECT_EQ(sp::sanitize_analysis(a).crest_db, 0.0f);
}

}  // namespace
