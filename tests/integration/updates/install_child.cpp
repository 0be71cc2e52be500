// Stages the release that the given endpoint offers and installs it with the default
// installer (dpkg); a successful install ends this process with code 0.
//   updates_install_child ENDPOINT PUBKEY_BASE64 CA_FILE RELAUNCH_PATH

#include <cstdio>

#include "support/updates_test_support.hpp"
#include "updates/check.hpp"
#include "updates/commands.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s ENDPOINT PUBKEY CA_FILE RELAUNCH\n", argv[0]);
    return 2;
  }
  auto settings = updates::built_in_settings();
  settings.endpoint = argv[1];
  settings.pubkey = argv[2];
  settings.http.ca_file = argv[3];
  settings.install.relaunch_path = argv[4];
  auto app = updates_test::make_app(std::make_shared<updates_test::RecordingShell>(), settings);
  auto staged = updates_test::run_task(updates::check_and_download(app));
  if (!staged.ok() || !*staged) {
    std::fprintf(stderr, "nothing staged: %s\n",
                 staged.ok() ? "no update" : staged.error().text.c_str());
    return 3;
  }
  auto installed = updates::update_install(app);
  std::fprintf(stderr, "the install returned: %s\n",
               installed.ok() ? "success" : installed.error().text.c_str());
  return 4;
}
