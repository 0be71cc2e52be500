/*
 * Runs the command that a page call names and answers it through the call's Responder.
 * dispatch_command compares the name, then either does the work inline or moves the invocation
 * into a coroutine that it spawns. Arguments go through read_arg, which rejects the call itself
 * when reading fails, so its callers just stop on an empty result. Errors from the commands become
 * the text of the rejection.
 */
#include "shell/dispatcher.hpp"

#include <optional>
#include <utility>

#include "core/runtime.hpp"
#include "games/commands.hpp"
#include "games/entry.hpp"
#include "games/shared.hpp"
#include "screen/commands.hpp"
#include "screen/share_options.hpp"
#include "updates/commands.hpp"

namespace shell {

void Responder::resolve(core::Json value) {
  // The atomic exchange lets one caller through even when resolve and reject race on different
  // threads; a separate load and store could let both answer.
  if (m_done.exchange(true)) return;
  m_answer(true, std::move(value), {});
}

void Responder::reject(std::string text) {
  if (m_done.exchange(true)) return;
  m_answer(false, nullptr, std::move(text));
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view message) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ").append(message);
  return out;
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  std::string out = "command ";
  out.append(command).append(" missing required key ").append(key);
  return out;
}

std::string command_not_found_text(std::string_view name) {
  std::string out = "Command ";
  out.append(name).append(" not found");
  return out;
}

namespace {

// Reads one argument with `read`; on failure the call is rejected with the argument-error text
// and none is returned. `required` makes an absent key its own error.
template <class Read>
auto read_arg(const Invocation& inv, std::string_view key, bool required, Read read)
    -> std::optional<std::decay_t<decltype(read(std::declval<const core::Json*>()).value())>> {
  // Arguments that are not an object are treated as if the key were absent. A page calling
  // detect_icon with a bare string thus gets "invalid args `key` for command `detect_icon`:
  // command detect_icon missing required key key".
  const core::Json* value = inv.args.is_object() ? core::find_key(inv.args, key) : nullptr;
  if (required && value == nullptr) {
    inv.responder->reject(invalid_args_text(key, inv.name, missing_key_text(inv.name, key)));
    return std::nullopt;
  }
  // With `required` set, `read` never sees a null pointer, so such readers may dereference it.
  // Readers of optional keys must accept null.
  auto r = read(value);
  if (!r) {
    inv.responder->reject(invalid_args_text(key, inv.name, r.error().text));
    return std::nullopt;
  }
  return std::move(r).value();
}

template <class T>
core::Json optional_text(const std::optional<T>& v) {
  return v ? core::Json(*v) : core::Json(nullptr);
}

// The handle and the invocation are taken by value so that they live in the coroutine frame across
// the wait; references to the caller's objects could dangle after the first suspension.
core::Task<void> run_detect_icon(core::ApplicationHandle app, Invocation inv) {
  auto& state = app.state<games::Shared>();
  auto key = read_arg(inv, "key", true, [](const core::Json* v) { return core::read_string(*v); });
  if (!key) co_return;
  auto icon = co_await core::run_blocking(
      [&state, key = std::move(*key)] { return games::detect_icon(state, key); });
  inv.responder->resolve(optional_text(icon));
}

core::Task<void> run_screen_sources(Invocation inv) {
  auto thumbs = read_arg(inv, "thumbs", false, [](const core::Json* v) {
    return core::read_optional(v, core::read_bool);
  });
  // This tests whether the argument could be read, not what it says: an absent key or a value of
  // false still goes on to list the sources.
  if (!thumbs) co_return;
  auto list = co_await screen::screen_sources(*thumbs);
  if (!list) co_return inv.responder->reject(list.error().text);
  inv.responder->resolve(std::move(list).value());
}

core::Task<void> run_screen_start(core::ApplicationHandle app, Invocation inv) {
  auto opts = read_arg(inv, "opts", true,
                       [](const core::Json* v) { return screen::read_share_options(*v); });
  // read_arg has already rejected the call here, so ending the task leaves no promise waiting.
  if (!opts) co_return;
  auto started = co_await screen::screen_start(std::move(app), std::move(*opts));
  if (!started) co_return inv.responder->reject(started.error().text);
  inv.responder->resolve(nullptr);
}

core::Task<void> run_screen_stop(core::ApplicationHandle app, Invocation inv) {
  co_await screen::screen_stop(std::move(app));
  inv.responder->resolve(nullptr);
}

core::Task<void> run_update_check(core::ApplicationHandle app, Invocation inv) {
  auto state = co_await updates::update_check(std::move(app));
  if (!state) co_return inv.responder->reject(state.error().text);
  inv.responder->resolve(std::move(state).value());
}

}  // namespace

bool dispatch_command(const core::ApplicationHandle& app, Invocation inv) {
  // Refers into `inv`, so it must not be used after a branch has moved `inv` into its task. Each
  // such branch returns at once.
  const std::string& name = inv.name;
  if (name == "detect_set_list") {
    auto& state = app.state<games::Shared>();
    auto items = read_arg(inv, "items", true,
                          [](const core::Json* v) { return games::read_entry_list(*v); });
    // True is returned even when the items were unreadable: the command exists and the call has
    // been rejected, so the bridge must not report it as unknown.
    if (items) {
      games::detect_set_list(state, std::move(*items));
      inv.responder->resolve(nullptr);
    }
    return true;
  }
  if (name == "update_status") {
    inv.responder->resolve(optional_text(updates::update_status(app)));
    return true;
  }
  if (name == "update_install") {
    auto installed = updates::update_install(app);
    if (installed)
      inv.responder->resolve(nullptr);
    else
      inv.responder->reject(installed.error().text);
    return true;
  }
  if (name == "detect_icon") {
    // The coroutine gets its own copy of the handle, since `app` is only a reference to the
    // caller's.
    core::spawn(run_detect_icon(app, std::move(inv)));
    return true;
  }
  if (name == "screen_sources") {
    core::spawn(run_screen_sources(std::move(inv)));
    return true;
  }
  if (name == "screen_start") {
    core::spawn(run_screen_start(app, std::move(inv)));
    return true;
  }
  if (name == "screen_stop") {
    core::spawn(run_screen_stop(app, std::move(inv)));
    return true;
  }
  if (name == "update_check") {
    core::spawn(run_update_check(app, std::move(inv)));
    return true;
  }
  return false;
}

}  // namespace shell
