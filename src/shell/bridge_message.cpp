/*
 * Turns the posted text into a BridgeCall and classifies addresses by origin, which
 * handle_page_call needs before it can consult the access rules.
 */
#include "core/url.hpp"
#include "shell/bridge.hpp"
#include "shell/policies.hpp"

// Reading the posted calls and their origins: no dependency beyond the URL reader, so that the
// fuzz target can take this file alone.
namespace shell {

core::Result<BridgeCall> parse_bridge_message(std::string_view text) {
  // With exceptions turned off, broken JSON yields a discarded value, which is not an object and
  // so fails the next check.
  auto doc = core::Json::parse(text.begin(), text.end(), nullptr, false);
  if (!doc.is_object()) return core::make_error("malformed bridge message");
  auto name = doc.find("name");
  auto href = doc.find("href");
  if (name == doc.end() || !name->is_string() || href == doc.end() || !href->is_string())
    return core::make_error("malformed bridge message");
  BridgeCall call;
  call.name = name->get<std::string>();
  call.href = href->get<std::string>();
  // Absent args keep the default empty object, while an explicit null replaces it with null.
  if (auto args = doc.find("args"); args != doc.end()) call.args = std::move(*args);
  return call;
}

config::CallerOrigin caller_origin(std::string_view href) {
  auto url = core::parse_url(href);
  config::CallerOrigin origin;
  origin.local = url && url->scheme == kAssetScheme && url->host == kAssetHost && !url->port;
  if (!origin.local) origin.url = std::string(href);
  return origin;
}

bool same_origin(std::string_view a, std::string_view b) {
  auto ua = core::parse_url(a);
  auto ub = core::parse_url(b);
  if (!ua || !ub) return false;
  auto port = [](const core::Url& u) { return u.port ? u.port : core::default_port(u.scheme); };
  return ua->scheme == ub->scheme && ua->host == ub->host && port(*ua) == port(*ub);
}

}  // namespace shell
