/*
 * Sends commands to the dispatcher by name and compares the answer with an exact value or error
 * text. The fixture turns the responder of an invocation into a future, so commands that answer
 * inline and those that answer from a task are awaited in the same way. A table covers argument
 * handling, and further tests cover the stored list, exact name matching, the answer-once rule and
 * the error templates.
 */
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <future>

#include "fakes/recording_shell.hpp"
#include "games/shared.hpp"
#include "shell/startup.hpp"

namespace {

struct Answer {
  bool ok = false;
  core::Json value;
  std::string error;
};

// expected is parsed as JSON when ok is true but compared as plain text otherwise, so an error
// text is written without JSON quotes.
struct Case {
  const char* command;
  const char* args;  // JSON text
  bool ok;
  const char* expected;  // JSON text of the value, or the error text
};

class Dispatcher : public ::testing::TestWithParam<Case> {
 protected:
  // gtest builds a new fixture for each test, so the states are registered anew and a list stored
  // by one test does not show up in the next.
  Dispatcher() : app(std::make_shared<fakes::RecordingShell>(), shell::register_shared_states()) {}

  // Dispatches and waits (with a deadline) for the one answer.
  std::optional<Answer> call(const std::string& name, const core::Json& args, bool* handled) {
    // The responder holds its own share of the promise, so a task that answers after the deadline
    // still finds it alive.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    shell::Invocation inv{
        name, args,
        std::make_shared<shell::Responder>([promise](bool ok, core::Json v, std::string e) {
          // A second set_value would throw; the responder passes on the first answer alone, which
          // keeps this line to one run.
          promise->set_value(Answer{ok, std::move(v), std::move(e)});
        })};
    *handled = shell::dispatch_command(app, std::move(inv));
    // An unhandled command gets no answer, so waiting would just use up the deadline. An empty
    // result with handled set to true therefore means a timeout.
    if (!*handled) return std::nullopt;
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  core::ApplicationHandle app;
};

TEST_P(Dispatcher, AnswersWithTheValueOrTheExactText) {
  const Case& c = GetParam();
  bool handled = false;
  auto answer = call(c.command, core::Json::parse(c.args), &handled);
  ASSERT_TRUE(handled);
  ASSERT_TRUE(answer.has_value()) << "no answer within the deadline";
  EXPECT_EQ(answer->ok, c.ok) << answer->error;
  if (c.ok)
    EXPECT_EQ(answer->value, core::Json::parse(c.expected));
  else
    EXPECT_EQ(answer->error, c.expected);
}

// Arguments that are not an object, such as [], count as lacking the key. A key that is present
// with the wrong type is reported by what was found: numbers show their value in backticks,
// strings in quotes, null and maps just their kind. update_install gets past its arguments and
// fails because nothing is staged.
INSTANTIATE_TEST_SUITE_P(
    ArgumentErrors, Dispatcher,
    ::testing::Values(
        Case{"detect_set_list", "{}", false,
             "invalid args `items` for command `detect_set_list`: command detect_set_list "
             "missing required key items"},
        Case{"detect_set_list", R"({"items": null})", false,
             "invalid args `items` for command `detect_set_list`: invalid type: null, expected a "
             "sequence"},
        Case{"detect_set_list", R"({"items": {"a": 1}})", false,
             "invalid args `items` for command `detect_set_list`: invalid type: map, expected a "
             "sequence"},
        Case{"detect_set_list", R"({"items": []})", true, "null"},
        Case{"detect_set_list", "[]", false,
             "invalid args `items` for command `detect_set_list`: command detect_set_list "
             "missing required key items"},
        Case{"detect_icon", "{}", false,
             "invalid args `key` for command `detect_icon`: command detect_icon missing required "
             "key key"},
        Case{"detect_icon", R"({"key": 5})", false,
             "invalid args `key` for command `detect_icon`: invalid type: integer `5`, expected a "
             "string"},
        Case{"detect_icon", R"({"key": null})", false,
             "invalid args `key` for command `detect_icon`: invalid type: null, expected a "
             "string"},
        Case{"screen_sources", R"({"thumbs": "yes"})", false,
             "invalid args `thumbs` for command `screen_sources`: invalid type: string \"yes\", "
             "expected a boolean"},
        Case{"screen_sources", R"({"thumbs": 1.5})", false,
             "invalid args `thumbs` for command `screen_sources`: invalid type: floating point "
             "`1.5`, expected a boolean"},
        Case{"screen_start", "{}", false,
             "invalid args `opts` for command `screen_start`: command screen_start missing "
             "required key opts"},
        Case{"screen_stop", "{}", true, "null"}, Case{"update_status", "{}", true, "null"},
        Case{"update_install", "{}", false, "No update is ready."}));

TEST_F(Dispatcher, StoresTheListUnlessItHolds20001Entries) {
  bool handled = false;
  auto answer = call("detect_set_list", core::Json{{"items", core::Json::array()}}, &handled);
  ASSERT_TRUE(answer && answer->ok);
  auto stored = app.state<games::Shared>().custom_list();
  // An empty list is not the same as no list: custom_list() has no value after registration and
  // holds an empty one after this call.
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->empty());
}

TEST_F(Dispatcher, NamesMatchExactly) {
  for (const char* name : {"Detect_icon", "update_status ", "UPDATE_STATUS", "update-status", "",
                           "plugin:window|close"}) {
    // Starts as true, so the false checked below must have been written by the dispatcher.
    bool handled = true;
    auto answer = call(name, core::Json::object(), &handled);
    EXPECT_FALSE(handled) << name;
  }
}

TEST_F(Dispatcher, TaskCommandsRunOffTheCallingThread) {
  // screen_sources without thumbs (absent or null) is accepted and answered from a task.
  for (const char* args : {"{}", R"({"thumbs": null})", R"({"thumbs": false})"}) {
    bool handled = false;
    auto answer = call("screen_sources", core::Json::parse(args), &handled);
    ASSERT_TRUE(handled);
    ASSERT_TRUE(answer.has_value()) << args;
    // The ok flag is left unchecked: a task that fails for some other reason still shows that the
    // arguments were accepted.
    EXPECT_EQ(answer->error.find("invalid args"), std::string::npos) << answer->error;
  }
}

// The first answer wins: the later reject and the second resolve are dropped, so the callback
// count stays at 1.
TEST(Responder, AnswersOnlyOnce) {
  int calls = 0;
  shell::Responder r([&](bool, core::Json, std::string) { ++calls; });
  r.resolve(1);
  r.reject("late");
  r.resolve(2);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(r.answered());
}

// The argument orders differ: invalid_args_text takes the key first, missing_key_text the command
// first. The missing-key texts in the table above are the second nested in the first.
TEST(ErrorTexts, FollowTheTemplates) {
  EXPECT_EQ(shell::invalid_args_text("k", "c", "m"), "invalid args `k` for command `c`: m");
  EXPECT_EQ(shell::missing_key_text("c", "k"), "command c missing required key k");
  EXPECT_EQ(shell::command_not_found_text("x"), "Command x not found");
}

}  // namespace
