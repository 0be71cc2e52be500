/*
 * Fills the built-in record from generated constants and turns PNG bytes into raw pixels with
 * libpng's simplified API. build_app_context starts from an empty record that already holds the
 * caller's asset table and the access rules, then sets the remaining members in turn. An icon that
 * does not decode costs a warning on stderr and leaves the member empty, whereas a package version
 * that does not parse aborts.
 */
#include "config/app_context.hpp"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/generated.hpp"

namespace config {
namespace {

}  // namespace

std::string_view service_url() { return generated::kServiceUrl; }
std::string_view service_host() { return generated::kServiceHost; }
std::string_view service_domain() { return generated::kServiceDomain; }
std::string_view updater_pubkey() { return generated::kUpdaterPubkey; }
std::string_view updater_endpoint() { return generated::kUpdaterEndpoint; }

std::optional<Icon> decode_png(std::span<const unsigned char> bytes, std::string* error) {
  png_image image;
  // libpng requires a zeroed structure with its version set before the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    if (error) *error = image.message;
    return std::nullopt;
  }
  // Set after the header is read, which fills in the file's own format. It makes libpng convert to
  // four bytes a pixel and also decides PNG_IMAGE_SIZE: 32 × 32 gives 4096 bytes.
  image.format = PNG_FORMAT_RGBA;
  Icon icon;
  icon.width = static_cast<int>(image.width);
  icon.height = static_cast<int>(image.height);
  icon.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows; no background colour is needed because alpha is
  // kept.
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
    if (error) *error = image.message;
    png_image_free(&image);
    return std::nullopt;
  }
  return icon;
}

AppContext build_app_context(AssetTable assets) {
  AppContext ctx{.product_name = {},
                 .main_binary_name = {},
                 .version = {},
                 .identifier = {},
                 .frontend_dist = {},
                 .bundle_icons = {},
                 .plugins = {},
                 .default_window_icon = {},
                 .package = {},
                 .assets = std::move(assets),
                 .acl = AccessRules::built_in()};
  // 1. Identity.
  ctx.product_name = generated::kProductName;
  ctx.main_binary_name = generated::kMainBinaryName;
  ctx.version = generated::kVersion;
  ctx.identifier = generated::kIdentifier;
  // 2. Folders and icons.
  ctx.frontend_dist = generated::kFrontendDist;
  for (auto icon : generated::kBundleIcons) ctx.bundle_icons.emplace_back(icon);
  // 3. Plug-in settings, the updater's object key by key.
  auto updater = nlohmann::ordered_json::parse(generated::kUpdaterSettingsJson);
  nlohmann::ordered_json settings;
  // Copying key by key drops other keys and fixes their order. A key absent from the object
  // arrives as null, since the non-const operator[] inserts it.
  settings["endpoints"] = updater["endpoints"];
  settings["pubkey"] = updater["pubkey"];
  settings["windows"]["installMode"] = updater["windows"]["installMode"];
  ctx.plugins["updater"] = std::move(settings);
  // 4. The default window icon from the program's embedded icon.
  std::string error;
  ctx.default_window_icon = decode_png(embedded_icon_png(), &error);
  // The view carries its length, so it is printed with an explicit precision, which must be an
  // int.
  if (!ctx.default_window_icon)
    std::fprintf(stderr, "%.*s%s\n", static_cast<int>(kIconWarning.size()), kIconWarning.data(),
                 error.c_str());
  // 5. Package information.
  auto version = SemVer::parse(generated::kPackage.version);
  if (!version) std::abort();
  ctx.package = PackageInfo{std::string(generated::kPackage.name), std::move(*version),
                            std::string(generated::kPackage.authors),
                            std::string(generated::kPackage.description),
                            std::string(generated::kPackage.crate_name)};
  // 6-7. The access rules were resolved at build time; the record is complete.
  return ctx;
}

}  // namespace config
