#pragma once
// The built-in configuration: the program's fixed description of itself, built once at start-up
// and read-only afterwards.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/access_rules.hpp"
#include "config/asset_table.hpp"
#include "config/semver.hpp"

namespace config {

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

// An RGBA image, 8 bits a channel, rows from the top.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppContext {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  nlohmann::ordered_json plugins;  // {"updater": {"endpoints": …, "pubkey": …, "windows": …}}
  std::optional<Icon> default_window_icon;
  PackageInfo package;
  AssetTable assets;
  AccessRules acl;
};

// Assembles the record (identity, folders, plug-in settings, icon, package, access rules) around
// the given asset table. A fixed value that does not parse ends the process.
AppContext build_app_context(AssetTable assets);

// The program's icon as embedded in the binary (PNG, 32 × 32) and its decoding.
std::span<const unsigned char> embedded_icon_png();
std::optional<Icon> decode_png(std::span<const unsigned char> png, std::string* error = nullptr);

// "failed to load the default window icon from the application icon resource: "
inline constexpr std::string_view kIconWarning =
    "failed to load the default window icon from the application icon resource: ";

// Build-time settings derived from the deployer's choices.
std::string_view service_url();     // "https://host", no trailing slash
std::string_view service_host();
std::string_view service_domain();
std::string_view updater_pubkey();  // 152 characters of base64
std::string_view updater_endpoint();
// The installer kind of this build, and the operating system it is built for.
inline constexpr std::string_view kInstallerKind = "deb";
inline constexpr std::string_view kPlatform = "linux";

}  // namespace config
