#pragma once
// The page's eight commands: routing by name, argument reading and answers.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/application_handle.hpp"
#include "core/json_read.hpp"
#include "core/result.hpp"

namespace shell {

// Answers one page call exactly once: later answers are dropped. May be answered from any
// thread; the answer function decides how the reply reaches the page.
class Responder {
 public:
  // `answer` gets the JSON value, or the error text for the page's rejection.
  using Answer = std::function<void(bool ok, core::Json value, std::string error)>;
  explicit Responder(Answer answer) : m_answer(std::move(answer)) {}

  void resolve(core::Json value);
  void reject(std::string text);
  bool answered() const { return m_done.load(); }

 private:
  std::atomic<bool> m_done{false};
  Answer m_answer;
};

// One admitted page call: the command's name as invoked, its argument object as parsed by the
// bridge, and the call's responder.
struct Invocation {
  std::string name;
  core::Json args = core::Json::object();
  std::shared_ptr<Responder> responder;
};

// Routes `invocation` to its command by exact name. Inline commands ("detect_set_list",
// "update_status", "update_install") run and answer before this returns; the other five start
// as tasks on the shared runtime and answer when they end. Returns false for any other name and
// leaves the invocation unanswered. Main thread.
bool dispatch_command(const core::ApplicationHandle& app, Invocation invocation);

// "invalid args `{key}` for command `{command}`: {message}"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view message);
// "command {command} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);
// "Command {name} not found"
std::string command_not_found_text(std::string_view name);

}  // namespace shell
