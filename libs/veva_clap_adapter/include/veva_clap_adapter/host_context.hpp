#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veva_clap_adapter {

// The host application recognised from the process's executable. The order is
// shared with the editor's slug table: append only.
enum class HostApplication : std::uint8_t {
  AbletonLive = 0,
  AdobeAudition,
  AdobePremiere,
  AppleAuLab,
  AppleAuval,
  AppleFinalCut,
  AppleGarageBand,
  AppleInfoHelper,
  AppleLogic,
  AppleMainstage,
  Ardour,
  BitwigStudio,
  CakewalkByBandlab,
  CakewalkSonar,
  DavinciResolve,
  DigitalPerformer,
  FlStudio,
  JuceAudioPluginHost,
  Luna,
  MagixSamplitude,
  MagixSequoia,
  MuseReceptor,
  NiMaschine,
  Pluginval,
  ProTools,
  Pyramix,
  Reason,
  Renoise,
  Reaper,
  Sadie,
  SteinbergCubase,
  SteinbergCubaseBridged,
  SteinbergNuendo,
  SteinbergTestHost,
  SteinbergWavelab,
  StudioOne,
  Tracktion,
  TracktionWaveform,
  VbVstScanner,
  ViennaEnsemblePro,
  Waveburner,
  Unrecognised,  // 41
};

struct HostVersion {
  enum class Kind : std::uint8_t { Unversioned, Major, MajorMinor };
  Kind kind = Kind::Unversioned;
  std::uint16_t major = 0;
  std::uint16_t minor = 0;

  static HostVersion unversioned() { return {}; }
  static HostVersion of_major(std::uint16_t major) { return {Kind::Major, major, 0}; }
  static HostVersion of_major_minor(std::uint16_t major, std::uint16_t minor) {
    return {Kind::MajorMinor, major, minor};
  }
  // major * 65536 + minor (Cubase 9.5 packs to 0x90005); 0 when unversioned.
  std::uint32_t packed() const noexcept {
    return kind == Kind::Unversioned ? 0u : (std::uint32_t{major} << 16) | minor;
  }
  friend bool operator==(const HostVersion&, const HostVersion&) = default;
};

struct HostProcess {
  std::string display_name;
  std::string executable_name;  // last path component, empty when none
  std::string executable_path;  // empty when it cannot be read
  HostVersion version;
  HostApplication kind = HostApplication::Unrecognised;
};

// How the CLAP host presents the plug-in: a wrapper's host name tells it.
enum class PluginFormat : std::uint8_t { Vst3 = 0, Au = 1, Aax = 2, Other = 3 };

// "vst3", "au", "aax", or "unknown" for Other.
std::string_view plugin_format_name(PluginFormat format) noexcept;

// What an instance knows of the environment it runs in.
struct HostContext {
  HostProcess host;
  std::optional<std::string> os_version;
  std::string_view os;    // platform text from the platform layer
  std::string_view arch;  // architecture text from the platform layer
  PluginFormat format = PluginFormat::Other;
};

}  // namespace veva_clap_adapter
