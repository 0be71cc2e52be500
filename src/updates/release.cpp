/*
 * Turns the text of a release manifest into at most one `Release` for this build. The version is
 * read and compared first, so a manifest that offers nothing newer ends as none before its
 * packages are looked at. For a newer one the package entry is picked by target name, or taken
 * from the top level, and its address and signature are read from there. Faults come back as error
 * results, and nothing is kept between calls.
 */
#include "updates/release.hpp"

#include <nlohmann/json.hpp>

#include "config/app_context.hpp"
#include "core/url.hpp"

namespace updates {
namespace {

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#elif defined(__i386__)
constexpr std::string_view kArch = "i686";
#elif defined(__arm__)
constexpr std::string_view kArch = "armv7";
#else
#error "no release target name for this processor"
#endif

using Json = nlohmann::json;

core::Error manifest_error(std::string text) {
  return core::make_error("The release manifest is unusable: " + std::move(text), "manifest");
}

// An optional text field: absent or null is none; another type is a fault.
core::Result<std::optional<std::string>> optional_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return manifest_error(std::string("`") + key + "` is not a string.");
  return std::optional<std::string>(it->get<std::string>());
}

core::Result<std::string> required_text(const Json& obj, const char* key, std::string_view where) {
  auto it = obj.find(key);
  // A null or mistyped value fails just like an absent one; an empty string passes.
  if (it == obj.end() || !it->is_string())
    return manifest_error(std::string(where) + " has no `" + key + "` string.");
  return it->get<std::string>();
}

}  // namespace

std::vector<std::string> target_names() {
  std::string base = std::string(config::kPlatform) + "-" + std::string(kArch);
  // The order matters: parse_release_manifest stops at the first name it finds, so a package for
  // this installer kind wins over the general one.
  return {base + "-" + std::string(config::kInstallerKind), base};
}

core::Result<std::optional<Release>> parse_release_manifest(
    std::string_view text, const config::SemVer& current, const std::vector<std::string>& targets) {
  // The last argument turns exceptions off: broken text gives a discarded value, tested next.
  const Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return manifest_error("it is not JSON.");
  if (!doc.is_object()) return manifest_error("it is not a JSON object.");
  Release release;
  {
    auto version = required_text(doc, "version", "it");
    if (!version) return version.error();
    release.version = std::move(*version);
  }
  // The optional fields are read before the versions are compared, so a mistyped one fails even a
  // manifest that offers nothing newer.
  auto notes = optional_text(doc, "notes");
  if (!notes) return notes.error();
  release.notes = std::move(*notes);
  auto pub_date = optional_text(doc, "pub_date");
  if (!pub_date) return pub_date.error();
  release.pub_date = std::move(*pub_date);

  auto remote = config::SemVer::parse(release.version);
  if (!remote)
    return manifest_error("its version `" + release.version + "` is not a semantic version.");
  // Equal versions compare as 0 and give none too: 1.2.0 offered to a running 1.2.0 is no update.
  if (config::compare(*remote, current) <= 0) return std::optional<Release>();

  const Json* entry = &doc;
  std::string where = "it";
  if (auto platforms = doc.find("platforms"); platforms != doc.end()) {
    if (!platforms->is_object()) return manifest_error("`platforms` is not an object.");
    // Once `platforms` exists, a top-level `url` is no fallback; null means no target has matched
    // yet.
    entry = nullptr;
    for (const auto& name : targets) {
      if (auto it = platforms->find(name); it != platforms->end()) {
        // The first name present decides: a malformed entry fails here and the next name is not
        // tried.
        if (!it->is_object()) return manifest_error("the entry `" + name + "` is not an object.");
        entry = &*it;
        release.target = name;
        where = "the entry `" + name + "`";
        break;
      }
    }
    if (!entry) {
      std::string names;
      // Targets a and b come out as "`a` or `b`".
      for (const auto& name : targets) names += (names.empty() ? "`" : " or `") + name + "`";
      return core::make_error(
          "The release " + release.version + " has no package for " + names + ".", "manifest");
    }
  }
  auto url = required_text(*entry, "url", where);
  if (!url) return url.error();
  auto signature = required_text(*entry, "signature", where);
  if (!signature) return signature.error();
  auto parsed = core::parse_url(*url);
  if (!parsed || parsed->scheme != "https" || parsed->host.empty())
    return manifest_error("the package address `" + *url + "` is not an https address.");
  // Moved only after the check, whose error text still quotes the address.
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  return std::optional<Release>(std::move(release));
}

}  // namespace updates
