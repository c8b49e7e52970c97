/*
 * Works out which application is hosting the plugin and gathers the surrounding host context.
 * classify_host keeps the executable path and its file name, then walks an ordered rule table.
 * Each rule tests a needle, ignoring ASCII case, against either the name or the full path, as a
 * substring or as a prefix. The first rule that matches supplies the application kind, display
 * name and version; if none matches, the result is Unrecognised. make_host_context combines that
 * result with the plugin format taken from wrapper markers in the CLAP host name, plus the cached
 * OS version and the platform names.
 */
#include "veva_clap_adapter/host_identification.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include "platform/os_info.hpp"
#include "platform/paths.hpp"
#include "platform/utf16.hpp"
#include "platform/utf8.hpp"

namespace veva_clap_adapter {

namespace {

// Lowering is ASCII-only: bytes outside A to Z, including UTF-8 multibyte bytes, pass through
// unchanged, so non-ASCII letters still compare case-sensitively.
char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) noexcept {
  // The size check runs first so std::equal never reads past text; for example, "FL64.exe" with
  // prefix "fl" compares two bytes and matches.
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) { return lower(a) == lower(b); });
}

// Chooses what a rule is tested against: the executable's file name alone or its whole path.
enum class Where : std::uint8_t { Name, Path };
enum class How : std::uint8_t { Contains, StartsWith };

// One row of the classification table: needle is tested against the chosen subject in the chosen
// way, and on success kind, display_name and version become the result unchanged.
struct Rule {
  Where where;
  How how;
  std::string_view needle;
  HostApplication kind;
  std::string_view display_name;
  HostVersion version;
};

using A = HostApplication;
// The value-initialised HostVersion, used by rows that name an application without a version.
constexpr HostVersion none = HostVersion{};
// A major-only version keeps a minor of 0, while major_minor(9, 5) yields Kind::MajorMinor with 9
// and 5.
constexpr HostVersion major(std::uint16_t m) { return {HostVersion::Kind::Major, m, 0}; }
constexpr HostVersion major_minor(std::uint16_t m, std::uint16_t n) { return {HostVersion::Kind::MajorMinor, m, n}; }

// In order: the first rule that holds decides. Specific rules come before
// the general ones they would otherwise lose to ("live 10" before "live ").
constexpr std::array kRules = {
    Rule{Where::Name, How::Contains, "live 6", A::AbletonLive, "Ableton Live 6", major(6)},
    Rule{Where::Name, How::Contains, "live 7", A::AbletonLive, "Ableton Live 7", major(7)},
    Rule{Where::Name, How::Contains, "live 8", A::AbletonLive, "Ableton Live 8", major(8)},
    Rule{Where::Name, How::Contains, "live 9", A::AbletonLive, "Ableton Live 9", major(9)},
    Rule{Where::Name, How::Contains, "live 10", A::AbletonLive, "Ableton Live 10", major(10)},
    Rule{Where::Name, How::Contains, "live 11", A::AbletonLive, "Ableton Live 11", major(11)},
    Rule{Where::Name, How::Contains, "live ", A::AbletonLive, "Ableton Live", none},
    Rule{Where::Name, How::Contains, "audition", A::AdobeAudition, "Adobe Audition", none},
    Rule{Where::Name, How::Contains, "adobe premiere", A::AdobePremiere, "Adobe Premiere", none},
    Rule{Where::Name, How::Contains, "protools", A::ProTools, "ProTools", none},
    Rule{Where::Path, How::Contains, "sonar 8", A::CakewalkSonar, "Cakewalk Sonar 8", major(8)},
    Rule{Where::Name, How::Contains, "sonar", A::CakewalkSonar, "Cakewalk Sonar", none},
    Rule{Where::Name, How::Contains, "cakewalk.exe", A::CakewalkByBandlab, "Cakewalk by Bandlab", none},
    Rule{Where::Name, How::Contains, "garageband", A::AppleGarageBand, "Apple GarageBand", none},
    Rule{Where::Name, How::Contains, "logic", A::AppleLogic, "Apple Logic", none},
    Rule{Where::Name, How::Contains, "mainstage", A::AppleMainstage, "Apple MainStage", none},
    Rule{Where::Name, How::StartsWith, "waveform", A::TracktionWaveform, "Tracktion Waveform", none},
    Rule{Where::Path, How::Contains, "tracktion 3", A::Tracktion, "Tracktion 3", major(3)},
    Rule{Where::Name, How::Contains, "tracktion", A::Tracktion, "Tracktion", none},
    Rule{Where::Name, How::Contains, "reaper", A::Reaper, "Reaper", none},
    Rule{Where::Name, How::Contains, "cubase4", A::SteinbergCubase, "Steinberg Cubase 4", major(4)},
    Rule{Where::Name, How::Contains, "cubase5", A::SteinbergCubase, "Steinberg Cubase 5", major(5)},
    Rule{Where::Name, How::Contains, "cubase6", A::SteinbergCubase, "Steinberg Cubase 6", major(6)},
    Rule{Where::Name, How::Contains, "cubase7", A::SteinbergCubase, "Steinberg Cubase 7", major(7)},
    Rule{Where::Name, How::Contains, "cubase8.5.exe", A::SteinbergCubase, "Steinberg Cubase 8.5", major_minor(8, 5)},
    Rule{Where::Name, How::Contains, "cubase8.exe", A::SteinbergCubase, "Steinberg Cubase 8", major(8)},
    Rule{Where::Name, How::Contains, "cubase9.5.exe", A::SteinbergCubase, "Steinberg Cubase 9.5", major_minor(9, 5)},
    Rule{Where::Path, How::Contains, "cubase 9.5", A::SteinbergCubase, "Steinberg Cubase 9.5", major_minor(9, 5)},
    Rule{Where::Name, How::Contains, "cubase9.exe", A::SteinbergCubase, "Steinberg Cubase 9", major(9)},
    Rule{Where::Path, How::Contains, "cubase 9", A::SteinbergCubase, "Steinberg Cubase 9", major(9)},
    Rule{Where::Name, How::Contains, "cubase10.5.exe", A::SteinbergCubase, "Steinberg Cubase 10.5", major_minor(10, 5)},
    Rule{Where::Path, How::Contains, "cubase 10.5", A::SteinbergCubase, "Steinberg Cubase 10.5", major_minor(10, 5)},
    Rule{Where::Name, How::Contains, "cubase10.exe", A::SteinbergCubase, "Steinberg Cubase 10", major(10)},
    Rule{Where::Path, How::Contains, "cubase 10", A::SteinbergCubase, "Steinberg Cubase 10", major(10)},
    Rule{Where::Name, How::Contains, "cubase", A::SteinbergCubase, "Steinberg Cubase", none},
    Rule{Where::Name, How::Contains, "vstbridgeapp", A::SteinbergCubaseBridged, "Steinberg Cubase 5 Bridged", major(5)},
    Rule{Where::Path, How::Contains, "wavelab 5", A::SteinbergWavelab, "Steinberg Wavelab 5", major(5)},
    Rule{Where::Path, How::Contains, "wavelab 6", A::SteinbergWavelab, "Steinberg Wavelab 6", major(6)},
    Rule{Where::Path, How::Contains, "wavelab 7", A::SteinbergWavelab, "Steinberg Wavelab 7", major(7)},
    Rule{Where::Path, How::Contains, "wavelab 8", A::SteinbergWavelab, "Steinberg Wavelab 8", major(8)},
    Rule{Where::Path, How::Contains, "nuendo", A::SteinbergNuendo, "Steinberg Nuendo", none},
    Rule{Where::Name, How::Contains, "wavelab", A::SteinbergWavelab, "Steinberg Wavelab", none},
    Rule{Where::Name, How::Contains, "testhost", A::SteinbergTestHost, "Steinberg TestHost", none},
    Rule{Where::Name, How::Contains, "rm-host", A::MuseReceptor, "Muse Receptor", none},
    Rule{Where::Name, How::Contains, "maschine", A::NiMaschine, "NI Maschine", none},
    Rule{Where::Name, How::StartsWith, "fl", A::FlStudio, "FL Studio", none},
    Rule{Where::Name, How::Contains, "ilbridge.", A::FlStudio, "FL Studio", none},
    Rule{Where::Path, How::Contains, "studio one", A::StudioOne, "Studio One", none},
    Rule{Where::Path, How::Contains, "digital performer", A::DigitalPerformer, "DigitalPerformer", none},
    Rule{Where::Name, How::Contains, "vst_scanner", A::VbVstScanner, "VBVSTScanner", none},
    Rule{Where::Path, How::Contains, "merging technologies", A::Pyramix, "Pyramix", none},
    Rule{Where::Name, How::StartsWith, "sam", A::MagixSamplitude, "Magix Samplitude", none},
    Rule{Where::Name, How::StartsWith, "sequoia", A::MagixSequoia, "Magix Sequoia", none},
    Rule{Where::Name, How::Contains, "reason", A::Reason, "Reason", none},
    Rule{Where::Name, How::Contains, "renoise", A::Renoise, "Renoise", none},
    Rule{Where::Name, How::Contains, "resolve", A::DavinciResolve, "DaVinci Resolve", none},
    Rule{Where::Path, How::Contains, "bitwig studio", A::BitwigStudio, "Bitwig Studio", none},
    Rule{Where::Name, How::Contains, "sadie", A::Sadie, "SADiE", none},
    Rule{Where::Name, How::Contains, "pluginval", A::Pluginval, "pluginval", none},
    Rule{Where::Name, How::Contains, "AudioPluginHost", A::JuceAudioPluginHost, "JUCE AudioPluginHost", none},
    Rule{Where::Name, How::Contains, "Vienna Ensemble Pro", A::ViennaEnsemblePro, "Vienna Ensemble Pro", none},
};

// Splits at the last forward or back slash, so both POSIX and Windows paths work. A path with no
// separator is its own file name, and a trailing separator gives an empty name.
std::string_view file_name_of(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool contains_ignore_ascii_case(std::string_view text, std::string_view needle) noexcept {
  // An empty needle matches any text, including empty text.
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  // Tries each start offset with a prefix test. For example, "cubase" in
  // "D:\Steinberg\Cubase9.exe" fails at every offset until the one where "Cubase9.exe" begins.
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (starts_with_ignore_ascii_case(text.substr(i), needle)) return true;
  }
  return false;
}

HostProcess classify_host(std::string_view executable_path) {
  HostProcess process;
  // The path goes through replace_invalid_utf8 first, and both the stored strings and the matching
  // below use that result.
  process.executable_path = platform::replace_invalid_utf8(executable_path);
  process.executable_name = std::string(file_name_of(process.executable_path));
  // These views point into process's own strings, which are not changed again before the loop
  // ends.
  const std::string_view name = process.executable_name;
  const std::string_view path = process.executable_path;

  // The first match wins. "Cubase10.5.exe" hits the "cubase10.5.exe" row before the general
  // "cubase" row, and "Live 11 Suite.exe" lowers to contain "live 11", giving AbletonLive with
  // major 11. Prefix rows test only the start of the name, so "samplitude.exe" matches "sam" but
  // "mysam.exe" does not.
  for (const Rule& rule : kRules) {
    const std::string_view subject = rule.where == Where::Name ? name : path;
    const bool holds = rule.how == How::Contains ? contains_ignore_ascii_case(subject, rule.needle)
                                                 : starts_with_ignore_ascii_case(subject, rule.needle);
    if (holds) {
      process.display_name = std::string(rule.display_name);
      process.kind = rule.kind;
      process.version = rule.version;
      return process;
    }
  }
  // With no match, the name and path are still kept, so the creation log can show the unrecognised
  // process.
  process.display_name = "Unknown";
  process.kind = HostApplication::Unrecognised;
  process.version = HostVersion::unversioned();
  return process;
}

// Reads the executable path again on every call; only the OS version is cached.
HostProcess detect_host_process() { return classify_host(platform::path_to_utf8(platform::executable_path())); }

PluginFormat detect_plugin_format(std::string_view clap_host_name) {
  // The wrapper markers are checked in this order, and a name holding none of them, including an
  // empty one, gives Other.
  if (contains_ignore_ascii_case(clap_host_name, "clap-as-vst3")) return PluginFormat::Vst3;
  if (contains_ignore_ascii_case(clap_host_name, "clap-as-au")) return PluginFormat::Au;
  if (contains_ignore_ascii_case(clap_host_name, "clap-as-aax")) return PluginFormat::Aax;
  return PluginFormat::Other;
}

std::optional<std::string> host_os_version() {
  // A function-local static, so os_version runs once per process on the first call, with
  // thread-safe initialisation; each call returns a copy.
  static const std::optional<std::string> version = platform::os_version();
  return version;
}

HostContext make_host_context(std::optional<std::string_view> clap_host_name) {
  HostContext context;
  context.host = detect_host_process();
  // A missing host name is treated as empty, which detect_plugin_format maps to Other.
  context.format = detect_plugin_format(clap_host_name.value_or(std::string_view{}));
  context.os_version = host_os_version();
  context.os = platform::os_name();
  context.arch = platform::arch_name();
  return context;
}

}  // namespace veva_clap_adapter
