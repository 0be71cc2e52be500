/*
 * Carries page calls from the web page to the command dispatcher and the answers back. The page
 * script turns an invoke into a DOM event, the world script forwards it to the host with the
 * frame's address, and handle_page_call decides whether it reaches `dispatch`. The numeric id made
 * in the page script travels with the events in both directions and pairs each answer with its
 * promise.
 */
#include "shell/bridge.hpp"

#include "core/url.hpp"
#include "shell/policies.hpp"

namespace shell {
namespace {

// A call is entered in `pending` only once its arguments have been serialised, so a cyclic object
// rejects at once and leaves no entry behind. An entry is removed before its promise is settled; a
// second reply with the same id finds nothing and is ignored.
constexpr std::string_view kPageScript = R"js((() => {
  const pending = new Map();
  let next = 0;
  window.addEventListener("orbel-ipc-reply", (event) => {
    if (typeof event.detail !== "string") return;
    let m;
    try { m = JSON.parse(event.detail); } catch (e) { return; }
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (m.ok) p.resolve(m.value); else p.reject(m.error);
  });
  const invoke = (name, args) => new Promise((resolve, reject) => {
    const id = ++next;
    let detail;
    try {
      detail = JSON.stringify({ id, name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      reject(String(e));
      return;
    }
    pending.set(id, { resolve, reject });
    window.dispatchEvent(new CustomEvent("orbel-ipc-call", { detail }));
  });
  Object.defineProperty(window, "__ORBEL_IPC__", {
    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false });
})();)js";

constexpr std::string_view kWorldScript = R"js((() => {
  const handler = window.webkit.messageHandlers.bridge;
  const reply = (id, body) => window.dispatchEvent(new CustomEvent("orbel-ipc-reply",
      { detail: JSON.stringify(Object.assign({ id }, body)) }));
  window.addEventListener("orbel-ipc-call", (event) => {
    if (typeof event.detail !== "string") return;
    let call;
    try { call = JSON.parse(event.detail); } catch (e) { return; }
    if (!call || typeof call.id !== "number") return;
    handler.postMessage(JSON.stringify({ name: call.name, args: call.args, href: location.href }))
      .then((answer) => reply(call.id, { ok: true, value: JSON.parse(answer) }),
            (error) => reply(call.id, { ok: false,
                error: error && error.message !== undefined ? error.message : String(error) }));
  });
})();)js";

}  // namespace

std::string_view page_bridge_script() { return kPageScript; }
std::string_view world_bridge_script() { return kWorldScript; }

void handle_page_call(const core::ApplicationHandle& app, const config::AccessRules& acl,
                      std::string_view page_url, BridgeCall call,
                      std::shared_ptr<Responder> responder, const Dispatch& dispatch) {
  // The origin comparison comes first and short-circuits, so the access rules are not asked about
  // a call whose frame and page differ in origin.
  const bool admitted = same_origin(call.href, page_url) &&
                        acl.admits(call.name, kMainLabel, kMainLabel, caller_origin(call.href));
  if (!admitted) {
    responder->reject(config::acl_refusal(call.name));
    return;
  }
  // The name and the responder are copied, not moved, because the line below still needs both when
  // `dispatch` returns false.
  Invocation inv{call.name, std::move(call.args), responder};
  if (!dispatch(app, std::move(inv))) responder->reject(command_not_found_text(call.name));
}

}  // namespace shell
