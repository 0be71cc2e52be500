// The whole install as root: a tiny .deb built here (not the program itself), signed with the
// real minisign, served over loopback HTTPS, installed by dpkg; the updating process ends with
// 0 and the installed "program" is started with "--after-update".

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/updates_test_support.hpp"

namespace {

using namespace updates_test;

constexpr const char* kPackage = "orbel-updater-e2e-probe";
constexpr const char* kProgram = "/usr/lib/orbel-updater-e2e-probe/program";

// Removal sits in a destructor so that the package also goes when a fatal assertion leaves the
// test early.
struct RemovePackage {
  ~RemovePackage() { run({"dpkg", "-r", kPackage}); }
};

TEST(InstallEndToEnd, DpkgInstallsAndTheNewVersionStarts) {
  if (geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
  if (run({"dpkg-deb", "--version"}).exit_code != 0) GTEST_SKIP() << "no dpkg-deb";
  TempDir dir;
  HttpsServer server;
  MinisignKey key(dir.path(), "release");
  const fs::path marker = dir.path() / "marker";

  const fs::path tree = dir.path() / "tree";
  fs::create_directories(tree / "DEBIAN");
  fs::create_directories(tree / "usr/lib/orbel-updater-e2e-probe");
  write_file(tree / "DEBIAN/control",
             std::string("Package: ") + kPackage +
                 "\nVersion: 0.5.0\nArchitecture: all\n"
                 "Maintainer: Orbel tests <tests@orbel.invalid>\n"
                 "Description: probe package of the updater's install test\n");
  const fs::path program = tree / "usr/lib/orbel-updater-e2e-probe/program";
  // The script prints one argument per line into a temporary name and then renames it. The rename
  // makes the marker appear complete, so the test cannot read a half-written file.
  write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + marker.string() + ".tmp && mv " +
                          marker.string() + ".tmp " + marker.string() + "\n");
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  const fs::path deb = server.root() / "probe.deb";
  auto built = run({"dpkg-deb", "--root-owner-group", "--build", tree.string(), deb.string()});
  ASSERT_EQ(built.exit_code, 0) << built.output;

  RemovePackage cleanup;
  // A run that was cut short may have left the package installed. The exit code is ignored because
  // normally there is nothing to remove.
  run({"dpkg", "-r", kPackage});
  const std::string sig = key.sign(deb, "timestamp:1 file:probe.deb");
  core::Json manifest = {
      {"version", "0.5.0"},
      {"platforms",
       {{"linux-x86_64-deb", {{"url", server.url("/files/probe.deb")}, {"signature", b64(sig)}}}}}};
  write_file(server.root() / "latest.json", manifest.dump());

  // Exempts loopback from any proxy set in the environment, for clients that honour this variable.
  setenv("NO_PROXY", "127.0.0.1", 1);
  auto child = run({UPDATES_INSTALL_CHILD, server.url("/files/latest.json"), key.pubkey_base64(),
                    server.ca_file(), kProgram});
  // The child's own paths return 2 for bad usage, 3 when nothing was staged and 4 when
  // update_install comes back, so 0 means the installer ended the process.
  EXPECT_EQ(child.exit_code, 0) << child.output;
  EXPECT_NE(child.output.find("Setting up orbel-updater-e2e-probe (0.5.0)"), std::string::npos)
      << child.output;
  // The started program runs apart from the child, which may already have exited before the marker
  // exists, hence the wait.
  ASSERT_TRUE(wait_for_file(marker, std::chrono::seconds(60))) << child.output;
  // Since each argument takes a line, this also shows that exactly one argument was passed.
  EXPECT_EQ(read_file(marker), "--after-update\n");
  auto status = run({"dpkg-query", "-W", "-f=${Status} ${Version}", kPackage});
  EXPECT_EQ(status.output, "install ok installed 0.5.0");
}

}  // namespace
