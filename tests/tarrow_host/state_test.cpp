// Save and restore through the state extension and host streams.
#include <cstring>
#include <string>

#include "tarrow_instance.hpp"

namespace tarrow_host {
namespace {

// The document a fresh instance saves has bypass as a JSON bool, 63 plain, not normalized, values
// for ids 1..63 in id order, 21 switch values for ids 64..84 and an empty ui_state. Its first
// entries, 0.0, -75.5, 0.0 and 6.0, are Input, Gate, Transpose and Doubler at their defaults.
constexpr char kFreshDocument[] =
    R"({"bypass":false,"params":[0.0,-75.5,0.0,6.0,-9.0,0.55,0.0,0.4,0.25,0.8,0.35,0.6,0.5,0.45,0.55,0.5,)"
    R"(0.3,0.35,0.5,0.2,0.4,6.2,5.5,4.8,6.0,5.5,5.0,5.0,0.0,0.3,0.0,0.0,0.0,2.0,0.0,0.041,-4.4,0.0,0.0,0.0,)"
    R"(0.0,3.0,-0.8,0.0,-1.6,1.2,1.2,0.0,0.0,0.3,0.35,0.55,0.4,0.3,0.2,2.0,0.25,0.5,0.15,0.5,0.0,0.0,0.0],)"
    R"("switches":[1.0,0.0,1.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.0,1.0,1.0,0.0,0.0,0.0,1.0,0.0,0.0],)"
    R"("ui_state":""})";

class StateTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tarrow.ok()); }

  // Moves away from every default so that a restore has something to change.
  void edit_everything() const {
    clap_test_host::InputEventList events;
    for (std::uint32_t id = 0; id < kParamCount; ++id) {
      const double v = tarrow.value(id);
      // Bypass and switches, which are id 0 and ids from 64, are flipped. Every other value jumps
      // to the opposite side of 0.5, so no value keeps its default and a restore that misses a
      // field shows up.
      events.param_value(0, id, id >= 64 || id == 0 ? 1.0 - v : (v < 0.5 ? 0.8125 : 0.1875));
    }
    tarrow.flush(events);
  }

  TarrowInstance tarrow;
};

TEST_F(StateTest, FreshSaveIsTheDefaultDocument) {
  const auto saved = tarrow.save();
  ASSERT_TRUE(saved.has_value());
  const std::string text = text_of(*saved);
  // Checking the lead first gives a short failure message when the start of the document is wrong,
  // before the full comparison.
  const std::string lead = R"({"bypass":false,"params":[0.0,-75.5,0.0,6.0,-9.0,0.55,)";
  EXPECT_EQ(text.substr(0, lead.size()), lead);
  EXPECT_EQ(text, kFreshDocument);
}

TEST_F(StateTest, RoundTripThroughOneByteChunks) {
  edit_everything();
  const auto expected = tarrow.values();
  // The bytes written in one-byte chunks must equal an ordinary save. Loading them one byte at a
  // time must reproduce both the values and the document.
  const auto saved = tarrow.save(1);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(tarrow.save(), saved);

  TarrowInstance other;
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other.load(*saved, 1));
  EXPECT_EQ(other.values(), expected);
  EXPECT_EQ(other.save(), saved);
}

TEST_F(StateTest, RestoreWhileActiveReachesTheNextBlock) {
  TarrowInstance other;
  ASSERT_TRUE(other.ok());
  other.set(0, 1.0);  // bypass
  const auto saved = other.save();
  ASSERT_TRUE(saved.has_value());

  ASSERT_TRUE(tarrow.activate(48000.0));
  const std::vector<std::vector<float>> input{test_signal(256), test_signal(256, 48000.0, 7)};
  tarrow.process(input, 2);
  // The restore happens between blocks on an active instance, and the very next block must already
  // run bypassed, giving output equal to input.
  ASSERT_TRUE(tarrow.load(*saved));
  const auto out = tarrow.process(input, 2);
  EXPECT_EQ(out, input);
  tarrow.deactivate();
}

TEST_F(StateTest, FailingOutputStreamFailsTheSave) {
  // Whether the stream fails at once, after one byte or part way through, save must report failure
  // instead of a complete document.
  for (std::size_t fail_after : {0u, 1u, 40u, 300u}) {
    clap_test_host::MemoryOStream out(7, fail_after);
    EXPECT_FALSE(tarrow.state().save(tarrow.plugin(), out.stream())) << fail_after;
  }
}

TEST_F(StateTest, FailedOrTruncatedLoadsChangeNothing) {
  TarrowInstance source;
  ASSERT_TRUE(source.ok());
  source.set(22, 0.75);
  source.set(0, 1.0);
  const auto document = source.save();
  ASSERT_TRUE(document.has_value());

  edit_everything();
  const auto before = tarrow.values();
  const auto before_bytes = tarrow.save();
  // Every strict prefix of a valid document, from empty to one byte short, is refused both as a
  // short buffer and as a stream that fails after n bytes. None of these attempts may change a
  // value or the saved bytes.
  for (std::size_t n = 0; n < document->size(); ++n) {
    const Bytes prefix(document->begin(), document->begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(tarrow.load(prefix)) << n;
    // The same cut made by a stream that fails mid-way.
    EXPECT_FALSE(tarrow.load(*document, 3, n)) << n;
  }
  EXPECT_EQ(tarrow.values(), before);
  EXPECT_EQ(tarrow.save(), before_bytes);
  // The complete document still loads afterwards and applies its gain, so the refusals came from
  // the cuts and not from the document.
  EXPECT_TRUE(tarrow.load(*document, 5));
  EXPECT_EQ(tarrow.value(22), 0.75);
}

TEST_F(StateTest, RejectedDocumentsChangeNothing) {
  // Three hundred nested arrays, a depth the loader must refuse.
  std::string deep(300, '[');
  deep += std::string(300, ']');
  // These are refused: empty or non-object text, duplicate keys, and fields of the wrong type,
  // where bypass must be a bool, ui_state a string, and params and switches arrays of numbers. So
  // are trailing data or commas, single quotes, an array form of five elements or with a wrong
  // first element, and a stray non-UTF-8 byte in a string.
  const std::string cases[] = {
      "",
      " ",
      "null",
      "7",
      R"("text")",
      R"({"bypass":true,"bypass":false})",
      R"({"bypass":1})",
      R"({"bypass":null})",
      R"({"ui_state":null})",
      R"({"ui_state":5})",
      R"({"params":{}})",
      R"({"params":[1,"2"]})",
      R"({"params":[1,null]})",
      R"({"switches":[true]})",
      R"({"params":[1,2,3]} x)",
      R"({"params":[1,2,3]}{})",
      R"({"params":[1,2,3],})",
      R"({'bypass':true})",
      R"([true,[],[],"x",1])",
      R"([1])",
      R"({"extra":)" + deep + "}",
      "{\"ui_state\":\"\xff\"}",
      std::string("{\"ui_state\":\"a\0b\"}", 17),
  };
  // The values are edited first, so a refused load that still reset them to defaults would show.
  edit_everything();
  const auto before = tarrow.values();
  for (const auto& c : cases) {
    EXPECT_FALSE(tarrow.load(bytes_of(c))) << c;
    EXPECT_EQ(tarrow.values(), before) << c;
  }
}

TEST_F(StateTest, AcceptedDocuments) {
  TarrowInstance fresh;
  ASSERT_TRUE(fresh.ok());
  const auto defaults = fresh.values();
  struct Case {
    std::string document;
    std::vector<std::pair<std::uint32_t, double>> changed;  // from the defaults
  };
  // Unknown keys and everything nested in them are skipped, and absent fields take their defaults.
  // The array form is bypass, params, switches, ui_state. Params [1,2,3] puts Input at (1 + 24) /
  // 48 and Transpose at (3 + 12) / 24 = 0.625, while Gate's 2 dB clamps to 1.0. 99 and 1e39 clamp
  // Input to 1.0, and 1e-50 st leaves Transpose at 0.5. Switches are on from 0.5.
  const Case cases[] = {
      {"{}", {}},
      {" \t\r\n{ } \n", {}},
      {R"({"version":3,"extra":{"a":[1,{"b":null}],"c":"d"}})", {}},
      {R"({"params":[1,2,3]})", {{1, static_cast<double>(25.0f / 48.0f)}, {2, 1.0}, {3, 0.625}}},
      {R"([true,[],[0,0,0],"x"])", {{0, 1.0}, {64, 0.0}, {66, 0.0}}},
      {"[]", {}},
      {R"({"params":[99,-1e3]})", {{1, 1.0}, {2, 0.0}}},
      {R"({"params":[1e39,-1e39,1e-50]})", {{1, 1.0}, {2, 0.0}}},
      {R"({"switches":[0.3,0.5]})", {{64, 0.0}, {65, 1.0}}},
      {R"({"bypass":true,"ui_state":"\u00e9\"\\"})", {{0, 1.0}}},
  };
  for (const auto& c : cases) {
    // Each case starts from edited values, and the expected values are the defaults plus the
    // listed changes, so a load resets every field it does not set.
    edit_everything();
    ASSERT_TRUE(tarrow.load(bytes_of(c.document))) << c.document;
    auto expected = defaults;
    for (const auto& [id, v] : c.changed) expected[id] = v;
    const auto got = tarrow.values();
    for (std::uint32_t id = 0; id < kParamCount; ++id) {
      EXPECT_EQ(got[id], expected[id]) << c.document << " id " << id;
    }
  }
}

// Entries beyond 63 params and 21 switches are ignored. The first param, 99, clamps Input to its
// top, which saves back as 24.0. The first switch, 0, turns id 64 off, and the twenty-first, a 1,
// turns id 84 on.
TEST_F(StateTest, LongParamsArraysUseTheFirstValues) {
  std::string document = R"({"params":[)";
  for (int i = 0; i < 70; ++i) document += (i == 0 ? "" : ",") + std::string(i == 0 ? "99" : "0");
  document += R"(],"switches":[)";
  for (int i = 0; i < 30; ++i) document += i == 0 ? "0" : ",1";
  document += "]}";
  ASSERT_TRUE(tarrow.load(bytes_of(document)));
  EXPECT_EQ(tarrow.value(1), 1.0);
  EXPECT_EQ(tarrow.value(64), 0.0);
  EXPECT_EQ(tarrow.value(84), 1.0);
  const auto saved = tarrow.save();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(text_of(*saved).substr(0, 30), R"({"bypass":false,"params":[24.0)");
}

TEST_F(StateTest, UiStateTextSurvivesTheRoundTrip) {
  ASSERT_TRUE(tarrow.load(bytes_of(R"({"ui_state":"tab=\"amp\"\n\u00e9\u0001"})")));
  const auto saved = tarrow.save();
  ASSERT_TRUE(saved.has_value());
  const std::string text = text_of(*saved);
  EXPECT_EQ(text.substr(text.find("\"ui_state\"")), "\"ui_state\":\"tab=\\\"amp\\\"\\n\xc3\xa9\\u0001\"}");
}

}  // namespace
}  // namespace tarrow_host

namespace tarrow_host {
namespace {

TEST(StateLimits, EndlessStreamIsRefusedAndChangesNothing) {
  TarrowInstance t;
  ASSERT_TRUE(t.ok());
  t.set(22, 0.75);
  const auto before = t.values();
  // White space for ever: only a size limit can end the read.
  struct Endless {
    // Bytes handed to the plugin so far, which bound how far it reads before giving up.
    std::uint64_t handed_out = 0;
  } endless;
  // Each read fills the whole request with spaces and reports it as full, so the stream never ends
  // or fails.
  clap_abi::clap_istream stream{&endless, [](const clap_abi::clap_istream* s, void* buffer, std::uint64_t size) {
                                  auto* self = static_cast<Endless*>(s->ctx);
                                  std::memset(buffer, ' ', size);
                                  self->handed_out += size;
                                  return static_cast<std::int64_t>(size);
                                }};
  EXPECT_FALSE(t.state().load(t.plugin(), &stream));
  EXPECT_LE(endless.handed_out, 65ull * 1024 * 1024);
  EXPECT_EQ(t.values(), before);
}

}  // namespace
}  // namespace tarrow_host
