/*
 * Tests host identification. classify_host turns an executable path into a host kind, a display
 * name, a packed version and the file name. detect_plugin_format reads wrapper markers from a host
 * name. contains_ignore_ascii_case is the case-folding substring check. make_host_context
 * describes the running test process itself. The case table fixes the order in which rules are
 * tried, which releases keep a version in their display name, and how a path with no file name is
 * treated.
 */
#include "veva_clap_adapter/host_identification.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace veva_clap_adapter {
namespace {

using A = HostApplication;

TEST(ClassifyHost, RulesInOrder) {
  struct Case {
    const char* path;
    A kind;
    const char* display;
    HostVersion version;
  };
  // Short aliases so each table row fits on one line.
  const auto major = HostVersion::of_major;
  const auto major_minor = HostVersion::of_major_minor;
  const HostVersion none = HostVersion::unversioned();
  // Only some releases carry a version. Cubase 9.5, 10 and 10.5, Live 11, Sonar 8, Tracktion 3 and
  // WaveLab 7 do, while Cubase 12, Live 12 and later names fall back to the plain product name. In
  // the two trailing-backslash paths, the Bitwig folder is still recognised but the Reaper folder
  // is not.
  const Case cases[] = {
      {R"(C:\Program Files\Steinberg\Cubase 9.5\Cubase9.5.exe)", A::SteinbergCubase, "Steinberg Cubase 9.5", major_minor(9, 5)},
      {R"(C:\Program Files\Steinberg\Cubase 12\Cubase12.exe)", A::SteinbergCubase, "Steinberg Cubase", none},
      {R"(C:\Program Files\Steinberg\Cubase 10\Cubase.exe)", A::SteinbergCubase, "Steinberg Cubase 10", major(10)},
      {R"(C:\Program Files\Steinberg\Cubase 10.5\Cubase.exe)", A::SteinbergCubase, "Steinberg Cubase 10.5", major_minor(10, 5)},
      {R"(C:\ProgramData\Ableton\Live 11 Suite\Program\Ableton Live 11 Suite.exe)", A::AbletonLive, "Ableton Live 11", major(11)},
      {R"(C:\ProgramData\Ableton\Live 12 Suite\Program\Ableton Live 12 Suite.exe)", A::AbletonLive, "Ableton Live", none},
      {R"(C:\Program Files\Image-Line\FL Studio 21\FL64.exe)", A::FlStudio, "FL Studio", none},
      {R"(C:\Program Files\Image-Line\FL Studio 21\System\ILBridge.exe)", A::FlStudio, "FL Studio", none},
      {"flexible.exe", A::FlStudio, "FL Studio", none},  // any "fl" name no earlier rule claims
      {R"(C:\Program Files\REAPER (x64)\REAPER.EXE)", A::Reaper, "Reaper", none},
      {R"(C:\Program Files\Cakewalk\SONAR 8\Sonar.exe)", A::CakewalkSonar, "Cakewalk Sonar 8", major(8)},
      {R"(C:\Program Files\Cakewalk\Sonar X3\SONARPDR.exe)", A::CakewalkSonar, "Cakewalk Sonar", none},
      {R"(C:\Program Files\Cakewalk\Cakewalk Core\Cakewalk.exe)", A::CakewalkByBandlab, "Cakewalk by Bandlab", none},
      {R"(C:\Program Files\Tracktion\Tracktion 3\Tracktion.exe)", A::Tracktion, "Tracktion 3", major(3)},
      {R"(C:\Program Files\Tracktion\Waveform 12\Waveform 12.exe)", A::TracktionWaveform, "Tracktion Waveform", none},
      {R"(C:\Program Files\Steinberg\Nuendo 12\Nuendo12.exe)", A::SteinbergNuendo, "Steinberg Nuendo", none},
      {R"(C:\Program Files\Steinberg\WaveLab 7\WaveLab7.exe)", A::SteinbergWavelab, "Steinberg Wavelab 7", major(7)},
      {R"(C:\Program Files\Steinberg\WaveLab Pro 11\WaveLab Pro 11.exe)", A::SteinbergWavelab, "Steinberg Wavelab", none},
      {R"(C:\Program Files\PreSonus\Studio One 6\Studio One.exe)", A::StudioOne, "Studio One", none},
      {R"(C:\Program Files\Bitwig Studio\Bitwig Studio.exe)", A::BitwigStudio, "Bitwig Studio", none},
      {R"(C:\Program Files\Bitwig Studio\bin\BitwigPluginHost-X64-SSE41.exe)", A::BitwigStudio, "Bitwig Studio", none},
      {R"(C:\Tools\pluginval.exe)", A::Pluginval, "pluginval", none},
      {R"(C:\JUCE\audiopluginhost.exe)", A::JuceAudioPluginHost, "JUCE AudioPluginHost", none},
      {R"(C:\VSL\Vienna Ensemble Pro.exe)", A::ViennaEnsemblePro, "Vienna Ensemble Pro", none},
      {R"(C:\MAGIX\Samplitude Pro X8\Sam.exe)", A::MagixSamplitude, "Magix Samplitude", none},
      {R"(C:\Merging Technologies\Pyramix\Pyramix.exe)", A::Pyramix, "Pyramix", none},
      {"/usr/bin/unknown-daw", A::Unrecognised, "Unknown", none},
      {"", A::Unrecognised, "Unknown", none},
      // No file name: only the path rules can match.
      {R"(C:\Program Files\Bitwig Studio\)", A::BitwigStudio, "Bitwig Studio", none},
      {R"(C:\Apps\Reaper\)", A::Unrecognised, "Unknown", none},
  };
  // Besides kind, name and version, every case requires executable_path to echo the input
  // unchanged, including the empty string.
  for (const auto& c : cases) {
    const HostProcess p = classify_host(c.path);
    EXPECT_EQ(p.kind, c.kind) << c.path;
    EXPECT_EQ(p.display_name, c.display) << c.path;
    EXPECT_EQ(p.version, c.version) << c.path;
    EXPECT_EQ(p.executable_path, c.path);
  }
}

// The packed version keeps the major number above bit 16 and the minor number in the low 16 bits.
// For example, 9.5 gives 0x90005 and a major-only 10 gives 0xa0000.
TEST(ClassifyHost, FileNameAndVersionPacking) {
  const HostProcess cubase = classify_host(R"(C:\Program Files\Steinberg\Cubase 9.5\Cubase9.5.exe)");
  EXPECT_EQ(cubase.executable_name, "Cubase9.5.exe");
  EXPECT_EQ(cubase.version.packed(), 0x90005u);
  EXPECT_EQ(HostVersion::of_major(10).packed(), 0xa0000u);
  // The invalid byte 0xFF in the file name comes back as U+FFFD, encoded in UTF-8 as EF BF BD.
  EXPECT_EQ(classify_host("/opt/daw/bin/daw\xFF").executable_name, "daw\xEF\xBF\xBD");
}

// The markers match in any case and anywhere in the name. An incomplete marker such as
// "clap-as-vs", or an empty name, gives Other.
TEST(DetectPluginFormat, MarkersInTheHostName) {
  struct Case {
    const char* name;
    PluginFormat format;
  };
  const Case cases[] = {
      {"Cubase (CLAP-AS-VST3)", PluginFormat::Vst3}, {"clap-as-vst3", PluginFormat::Vst3},
      {"Logic via clap-as-au", PluginFormat::Au},     {"Pro Tools Clap-As-Aax", PluginFormat::Aax},
      {"Bitwig Studio", PluginFormat::Other},         {"", PluginFormat::Other},
      {"clap-as-vs", PluginFormat::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_plugin_format(c.name), c.format) << c.name;
  EXPECT_EQ(plugin_format_name(PluginFormat::Vst3), "vst3");
  EXPECT_EQ(plugin_format_name(PluginFormat::Other), "unknown");
}

TEST(ContainsIgnoreAsciiCase, OnlyAsciiLettersFold) {
  EXPECT_TRUE(contains_ignore_ascii_case("REAPER.EXE", "reaper"));
  EXPECT_TRUE(contains_ignore_ascii_case("abc", ""));
  EXPECT_FALSE(contains_ignore_ascii_case("ab", "abc"));
  // These two UTF-8 letters differ only in a non-ASCII byte, which is not folded, so they do not
  // match. An empty needle always matches, and a needle longer than the text never does.
  EXPECT_FALSE(contains_ignore_ascii_case("\xC3\x84", "\xC3\xA4"));  // Ä is not ä
}

TEST(MakeHostContext, DescribesThisProcess) {
  // The given host name has no wrapper marker, so the format is Other, just as with no name at
  // all. The test binary's own name matches no host rule. The arch check expects an x86_64 build,
  // and os_version must be dot-separated digits.
  const HostContext context = make_host_context("clap-test-host");
#ifdef _WIN32
  EXPECT_EQ(context.host.executable_name, "veva_clap_adapter_tests.exe");
  EXPECT_EQ(context.os, "windows");
#else
  EXPECT_EQ(context.host.executable_name, "veva_clap_adapter_tests");
#endif
  EXPECT_EQ(context.host.kind, A::Unrecognised);
  EXPECT_EQ(context.format, PluginFormat::Other);
  EXPECT_EQ(context.arch, "x86_64");
  EXPECT_FALSE(context.os.empty());
  ASSERT_TRUE(context.os_version.has_value());
  EXPECT_TRUE(std::regex_match(*context.os_version, std::regex("[0-9]+(\\.[0-9]+)*")));
  EXPECT_EQ(make_host_context(std::nullopt).format, PluginFormat::Other);
}

}  // namespace
}  // namespace veva_clap_adapter
