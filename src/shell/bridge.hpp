#pragma once
// The page side of the command bridge and the checks every call passes before the dispatcher.
//
// Every page gets `window.__ORBEL_IPC__.invoke(name, args)`, a Promise of the answer's JSON value
// that rejects with the error text. The page-world script only relays the call as a DOM event;
// a script in the isolated world kShellWorld (top frame only) posts it to the host with the
// frame's own address, which page scripts cannot change. Page scripts and frames never see the
// host's message handler.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/access_rules.hpp"
#include "core/application_handle.hpp"
#include "core/json_read.hpp"
#include "core/result.hpp"
#include "shell/dispatcher.hpp"

namespace shell {

inline constexpr std::string_view kShellWorld = "shell";
inline constexpr std::string_view kBridgeHandler = "bridge";
inline constexpr std::string_view kMainLabel = "main";

// Injected into the page world of the top frame at document start.
std::string_view page_bridge_script();
// Injected into the world kShellWorld of the top frame at document start.
std::string_view world_bridge_script();

// One call as the world script posts it: {"name": …, "args": …, "href": …}.
struct BridgeCall {
  std::string name;
  core::Json args = core::Json::object();
  std::string href;  // the calling frame's address, read in the isolated world
};

// Reads the posted text; an error when it is not such an object.
core::Result<BridgeCall> parse_bridge_message(std::string_view text);

// The built-in origin is exactly orbel://localhost; every other address is remote.
config::CallerOrigin caller_origin(std::string_view href);

// True when `a` and `b` have the same scheme, host and port.
bool same_origin(std::string_view a, std::string_view b);

using Dispatch = std::function<bool(const core::ApplicationHandle&, Invocation)>;

// Checks a call against the access rules for the window "main" and hands it to `dispatch`;
// a refused call is answered with "Command {} not allowed by ACL" and never reaches `dispatch`,
// an unknown one with "Command {} not found". `page_url` is the address the webview shows; a
// call whose own address has another origin is refused too. Main thread.
void handle_page_call(const core::ApplicationHandle& app, const config::AccessRules& acl,
                      std::string_view page_url, BridgeCall call,
                      std::shared_ptr<Responder> responder, const Dispatch& dispatch);

}  // namespace shell
