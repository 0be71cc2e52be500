#pragma once
// Which page may invoke which command: a grant table resolved when the program is built
// (config/permissions.json), checked by command name, window label and page origin.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct Grant {
  bool local = false;       // fits only a page of the built-in origin
  std::string url_pattern;  // remote: "https://<service host>/*"
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
};

// The page that made a call, as the engine knows it.
struct CallerOrigin {
  bool local = false;  // served from the shell's built-in origin
  std::string url;     // the page's address (remote pages)
};

class AccessRules {
 public:
  // The generated table: eight commands, each with a local and a remote grant for "main".
  static AccessRules built_in();

  explicit AccessRules(std::map<std::string, std::vector<Grant>> grants)
      : m_grants(std::move(grants)) {}

  // True when a grant admits the call.
  bool admits(std::string_view command, std::string_view window_label,
              std::string_view webview_label, const CallerOrigin& origin) const;

  const std::map<std::string, std::vector<Grant>>& grants() const { return m_grants; }

 private:
  std::map<std::string, std::vector<Grant>> m_grants;
};

// "Command {} not allowed by ACL"
std::string acl_refusal(std::string_view command);

// Matches a page address against a remote grant pattern of the form "https://HOST/*":
// scheme https, exactly HOST, the default port, any path, query and fragment.
bool matches_remote_pattern(std::string_view pattern, std::string_view url);

}  // namespace config
