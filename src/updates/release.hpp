#pragma once
// The service's release manifest and the choice of this build's package in it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/semver.hpp"
#include "core/result.hpp"

namespace updates {

// A newer release as the release check found it: everything the download, the verification
// and the install need.
struct Release {
  std::string version;  // as the manifest writes it (a semantic version)
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string target;     // the manifest's target name that was chosen ("" for top-level url)
  std::string url;        // the package's download address (https)
  std::string signature;  // base64 of the package's minisign signature file
};

// This build's target names, best first: "<os>-<arch>-<installer kind>", then "<os>-<arch>".
std::vector<std::string> target_names();

// Reads a manifest's JSON text. None when its version is not greater than `current`. A text
// that is not JSON, a missing or mistyped field, a version that is not a semantic version, a
// newer release without a package for any of `targets`, or a package address that is not
// https fails with a sentence naming the fault.
core::Result<std::optional<Release>> parse_release_manifest(
    std::string_view text, const config::SemVer& current, const std::vector<std::string>& targets);

}  // namespace updates
