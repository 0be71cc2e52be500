#pragma once
// Page events: a DOM CustomEvent dispatched on the page's window by a script run in the
// webview of the window "main". Every sender keeps its own fixed copy of the text before the
// detail, for example
//   "window.dispatchEvent(new CustomEvent('orbel-desktop-rpc', { detail: "
// and the detail's compact JSON text goes in unchanged (a JSON value is a script expression).

#include <string>
#include <string_view>

#include "core/application_handle.hpp"

namespace core {

inline constexpr std::string_view kPageEventSuffix = " }))";

// The whole script: `prefix` + `detail_json` + " }))".
std::string page_event_script(std::string_view prefix, std::string_view detail_json);

// Sends one page event from any thread: posted without waiting, dropped when the window "main"
// does not exist, failures ignored.
void send_page_event(const ApplicationHandle& app, std::string_view prefix,
                     std::string_view detail_json);

}  // namespace core
