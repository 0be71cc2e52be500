#pragma once
// Data generated at build time from config/ and the deployer's settings (tools/gen_config).

#include <string_view>
#include <vector>

namespace config::generated {

struct PackageText {
  std::string_view name, version, authors, description, crate_name;
};
struct Permission {
  std::string_view identifier;
  std::string_view command;
  bool allow;  // an allow permission lists its command as allowed, a deny one as denied
};
struct GrantRow {
  std::string_view command;
  bool local;                   // the built-in origin; otherwise a remote page pattern
  std::string_view url_pattern;  // for remote grants: the service address followed by "/*"
  std::string_view window;       // window label pattern
};

extern const std::string_view kProductName;
extern const std::string_view kMainBinaryName;
extern const std::string_view kVersion;
extern const std::string_view kIdentifier;
extern const std::string_view kFrontendDist;
extern const std::vector<std::string_view> kBundleIcons;
extern const PackageText kPackage;
extern const std::string_view kServiceUrl;     // "https://host", no trailing slash
extern const std::string_view kServiceHost;
extern const std::string_view kServiceDomain;
extern const std::string_view kUpdaterPubkey;  // 152 characters of base64
extern const std::string_view kUpdaterEndpoint;
extern const std::string_view kUpdaterSettingsJson;  // {"endpoints":[…],"pubkey":…,"windows":…}
extern const std::vector<Permission> kPermissions;
extern const std::vector<GrantRow> kGrants;

}  // namespace config::generated
