/*
 * Tests the adapter's "clap.state" table: save writes the core's state document through a host
 * output stream, and load reads the whole input stream before the core restores it. The memory
 * streams from the recording host split transfers into one-byte pieces, return errors, or claim
 * counts the adapter must reject. Each case then checks the logged lines for the state and ffi
 * targets, the rescans the host received, and how often the core's state object was asked to load.
 */
#include "instance_fixture.hpp"

namespace veva_clap_adapter_testing {
namespace {

using namespace clap_abi;
using veva_log::Level;
// Log targets that the state extension and the stream helpers write under.
constexpr std::string_view kState = "veva_clap_adapter::abi::state_extension";
constexpr std::string_view kFfi = "veva_clap_adapter::abi::ffi";

class StateTest : public ExtensionTest<clap_plugin_state> {
 protected:
  StateTest() : ExtensionTest("clap.state") {}
  // Saves through a stream with no write limit, so the document comes back in one piece for load
  // tests.
  std::vector<std::uint8_t> saved_document() {
    MemoryOStream out;
    EXPECT_TRUE(table->save(plugin, &out.stream));
    return out.data;
  }
};

TEST_F(StateTest, RoundTripThroughOneByteWritesAndReads) {
  core->values->gain.store(0.625);
  MemoryOStream out;
  out.max_per_write = 1;
  ASSERT_TRUE(table->save(plugin, &out.stream));
  // Four magic bytes, then the length of the value text (5 for "0.625"), the text itself and a
  // closing '!': 4 + 1 + 5 + 1 = 11 bytes.
  const std::vector<std::uint8_t> expected = {'F', 'A', 'K', 'E', 5, '0', '.', '6', '2', '5', '!'};
  EXPECT_EQ(out.data, expected);
  // With max_per_write = 1, the save loop writes once per byte.
  EXPECT_EQ(out.writes, 11);
  EXPECT_TRUE(logs.facade(Level::Debug, kState, "state.save: wrote byte_len=11"));

  core->values->gain.store(1.0);
  MemoryIStream in(out.data);
  in.max_per_read = 1;
  ASSERT_TRUE(table->load(plugin, &in.stream));
  EXPECT_EQ(core->values->gain.load(), 0.625);
  EXPECT_EQ(in.reads, 12);  // one per byte and the end
  // A successful load asks the host for exactly one value rescan.
  EXPECT_EQ(host.rescans, (std::vector<std::uint32_t>{CLAP_PARAM_RESCAN_VALUES}));
  EXPECT_TRUE(logs.facade(Level::Debug, kState, "state.load: restored byte_len=11"));
}

TEST_F(StateTest, EveryProperPrefixIsRefusedAndKeepsTheStoredValue) {
  core->values->gain.store(0.5);
  const auto document = saved_document();
  core->values->gain.store(1.25);
  // Prefix lengths 0 through 10 of the 11-byte document, so the empty stream is included; none may
  // change the stored gain.
  for (std::size_t n = 0; n < document.size(); ++n) {
    MemoryIStream in(std::vector<std::uint8_t>(document.begin(), document.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_FALSE(table->load(plugin, &in.stream)) << n;
    EXPECT_EQ(core->values->gain.load(), 1.25) << n;
  }
  EXPECT_TRUE(host.rescans.empty());
  EXPECT_TRUE(logs.facade(Level::Warn, kState, "state.load: plugin restore_state failed: invalid state"));
}

TEST_F(StateTest, StreamFailures) {
  core->values->gain.store(0.625);  // an 11-byte document
  const auto document = saved_document();
  struct ReadCase {
    const char* name;
    std::optional<std::int64_t> claim;
    const char* ffi_log;
  } reads[] = {
      {"error", -1, "ffi.read_stream_to_end: read failed read_count=-1"},
      {"more than asked", 4097,
       "ffi.read_stream_to_end: read returned more than requested read_count=4097 capacity=4096"},
  };
  for (const auto& c : reads) {
    MemoryIStream in(document);
    in.claim = c.claim;
    EXPECT_FALSE(table->load(plugin, &in.stream)) << c.name;
    EXPECT_TRUE(logs.facade(Level::Warn, kFfi, c.ffi_log)) << c.name;
    EXPECT_EQ(in.reads, 1) << c.name;
  }
  EXPECT_TRUE(logs.facade(Level::Warn, kState, "state.load: failed to read state stream"));
  // A failed read never hands anything to the core.
  EXPECT_EQ(core->state_object->loads, 0);

  clap_istream no_read{};
  EXPECT_FALSE(table->load(plugin, &no_read));
  // 67108864 is 64 MiB (64 × 1024 × 1024), the most the reader accepts.
  EXPECT_TRUE(logs.facade(Level::Warn, kFfi, "ffi.read_stream_to_end: stream has no read callback max_len=67108864"));
  EXPECT_FALSE(table->load(plugin, nullptr));
  EXPECT_TRUE(logs.facade(Level::Warn, kState, "state.load: null stream"));

  MemoryOStream zero;
  zero.max_per_write = 4;
  // Returning 0 from write counts as a failure at offset 0, even though up to 4 bytes were
  // allowed.
  zero.fail_with = 0;
  EXPECT_FALSE(table->save(plugin, &zero.stream));
  EXPECT_TRUE(logs.facade(Level::Warn, kFfi, "ffi.write_stream: write failed written=0 offset=0 byte_len=11"));
  EXPECT_TRUE(logs.facade(Level::Warn, kState, "state.save: writing state stream failed byte_len=11"));

  clap_ostream no_write{};
  EXPECT_FALSE(table->save(plugin, &no_write));
  EXPECT_TRUE(logs.facade(Level::Warn, kFfi, "ffi.write_stream: stream has no write callback byte_len=11"));
  EXPECT_FALSE(table->save(plugin, nullptr));
  EXPECT_TRUE(logs.facade(Level::Warn, kState, "state.save: null stream"));
}

TEST_F(StateTest, TheSizeCapIsSixtyFourMebibytes) {
  // A stream of exactly the cap is read whole; the core then judges it.
  MemoryIStream at_cap(std::vector<std::uint8_t>(67108864, 'x'));
  // The whole 64 MiB stream reaches the core, which refuses the content but records what it was
  // given.
  EXPECT_FALSE(table->load(plugin, &at_cap.stream));
  EXPECT_EQ(core->state_object->loads, 1);
  EXPECT_EQ(core->state_object->last_loaded.size(), 67108864u);
  core->state_object->last_loaded.clear();

  MemoryIStream over(std::vector<std::uint8_t>(67108865, 'x'));
  EXPECT_FALSE(table->load(plugin, &over.stream));
  // One byte over the cap is refused before the core is called, so the load count stays at 1.
  EXPECT_EQ(core->state_object->loads, 1);
  EXPECT_TRUE(logs.facade(Level::Warn, kFfi, "ffi.read_stream_to_end: state too large max_len=67108864"));
}

TEST_F(AdapterTest, AnEmptyStreamReachesTheCoreAndNoStateObjectIsOnlyADebugLine) {
  ASSERT_NE(create(), nullptr);
  MemoryIStream empty;
  EXPECT_FALSE(vca::abi::kStateTable.load(plugin, &empty.stream));
  EXPECT_EQ(core->state_object->loads, 1);
  EXPECT_TRUE(core->state_object->last_loaded.empty());
  destroy();

  // A fresh record with state turned off makes the next instance's core have no state object.
  options.state = false;
  record = std::make_shared<CoreRecord>();
  ASSERT_NE(create(), nullptr);
  MemoryOStream out;
  EXPECT_FALSE(vca::abi::kStateTable.save(plugin, &out.stream));
  EXPECT_TRUE(logs.facade(Level::Debug, kState, "state.save: plugin has no state support"));
  MemoryIStream in({'F'});
  EXPECT_FALSE(vca::abi::kStateTable.load(plugin, &in.stream));
  EXPECT_EQ(in.reads, 2);  // read to the end before deciding
  EXPECT_TRUE(logs.facade(Level::Debug, kState, "state.load: plugin has no state support"));
}

}  // namespace
}  // namespace veva_clap_adapter_testing
