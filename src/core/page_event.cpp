/*
 * Builds the script for a page event and posts it through the handle's shell. The detail is not
 * checked or escaped, so callers must pass complete JSON text.
 */
#include "core/page_event.hpp"

namespace core {

std::string page_event_script(std::string_view prefix, std::string_view detail_json) {
  std::string script;
  script.reserve(prefix.size() + detail_json.size() + kPageEventSuffix.size());
  script.append(prefix).append(detail_json).append(kPageEventSuffix);
  return script;
}

void send_page_event(const ApplicationHandle& app, std::string_view prefix,
                     std::string_view detail_json) {
  app.shell().post_main_script(page_event_script(prefix, detail_json));
}

}  // namespace core
