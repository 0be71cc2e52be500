// The release manifest: fields, target choice and the version comparison.

#include "updates/release.hpp"

#include <gtest/gtest.h>

#include "config/app_context.hpp"
#include "updates/curl/http_client.hpp"
#include "updates/updater.hpp"

namespace {

using updates::parse_release_manifest;

config::SemVer v(const char* text) { return *config::SemVer::parse(text); }

// The order is the preference: the deb name is tried before the general one, which
// ChoosesThisBuildsPackage relies on.
TEST(ReleaseManifest, TargetNamesOfThisBuild) {
  EXPECT_EQ(updates::target_names(),
            (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
}

TEST(ReleaseManifest, NewerOnlyInSemanticVersionOrder) {
  const auto current = v("0.4.0");
  struct Case {
    const char* version;
    bool newer;
  };
  // Numbers compare as numbers: 0.10.0 beats 0.4.0 because 10 > 4, though as text it would sort
  // first. A pre-release ranks below its own release, so 0.4.0-rc.1 is older than 0.4.0 while
  // 0.4.1-rc.1 is newer. Build metadata does not count, so 0.4.0+build.7 ranks equal to 0.4.0 and
  // is no update.
  const std::vector<Case> cases = {
      {"0.4.1", true},
      {"0.5.0", true},
      {"1.0.0", true},
      {"0.10.0", true},
      {"0.4.0", false},
      {"0.3.9", false},
      {"0.4.0-rc.1", false},
      {"0.4.1-rc.1", true},
      {"0.4.0+build.7", false},
      {"0.0.1", false},
      {"00000000000000000000000001.0.0", false},
  };
  for (const auto& c : cases) {
    const std::string manifest = std::string(R"({"version":")") + c.version +
                                 R"(","url":"https://example.com/p.deb","signature":"c2ln"})";
    auto r = parse_release_manifest(manifest, current, updates::target_names());
    if (std::string_view(c.version).starts_with("0000")) {
      EXPECT_FALSE(r.ok()) << c.version;  // leading zeros: not a semantic version
      continue;
    }
    // The answer has two levels: ok() says that the manifest is usable, has_value() that it offers
    // an update. An older or equal version is ok but holds no release.
    ASSERT_TRUE(r.ok()) << c.version << ": " << r.error().text;
    EXPECT_EQ(r->has_value(), c.newer) << c.version;
  }
  // Pre-release order against a pre-release running version.
  auto pre = parse_release_manifest(
      R"({"version":"1.0.0-alpha.beta","url":"https://e.com/x","signature":"s"})",
      v("1.0.0-alpha.1"), updates::target_names());
  // The versions first differ at 1 against beta. A numeric identifier ranks below an alphabetic
  // one, so alpha.beta is newer than alpha.1.
  ASSERT_TRUE(pre.ok());
  EXPECT_TRUE(pre->has_value());
}

TEST(ReleaseManifest, ChoosesThisBuildsPackage) {
  const auto current = v("0.4.0");
  // The deb entry comes last in the object, so picking it shows that the order of target_names
  // decides, not the order in the manifest.
  auto both =
      parse_release_manifest(R"({"version":"0.5.0","notes":"n","pub_date":"2026-01-01T00:00:00Z",
      "platforms":{"windows-x86_64":{"url":"https://e.com/w","signature":"w"},
                   "linux-x86_64":{"url":"https://e.com/plain","signature":"p"},
                   "linux-x86_64-deb":{"url":"https://e.com/deb","signature":"d"}}})",
                             current, updates::target_names());
  ASSERT_TRUE(both.ok()) << both.error().text;
  const auto& r = **both;
  EXPECT_EQ(r.version, "0.5.0");
  EXPECT_EQ(r.notes, "n");
  EXPECT_EQ(r.pub_date, "2026-01-01T00:00:00Z");
  EXPECT_EQ(r.target, "linux-x86_64-deb");
  EXPECT_EQ(r.url, "https://e.com/deb");
  EXPECT_EQ(r.signature, "d");

  // Without a deb entry, the second target name is used.
  auto plain = parse_release_manifest(
      R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"https://e.com/plain","signature":"p"}}})",
      current, updates::target_names());
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ((*plain)->target, "linux-x86_64");

  // With no platforms object, url and signature are read from the top level. A null notes counts
  // as absent, whereas a number there is a fault in the table below.
  auto top = parse_release_manifest(
      R"({"version":"0.5.0","notes":null,"url":"https://e.com/top","signature":"t"})", current,
      updates::target_names());
  ASSERT_TRUE(top.ok());
  EXPECT_EQ((*top)->url, "https://e.com/top");
  EXPECT_FALSE((*top)->notes.has_value());
}

TEST(ReleaseManifest, FaultsAreNamed) {
  const auto current = v("0.4.0");
  struct Case {
    const char* manifest;
    const char* error;  // empty: a valid manifest that is no update
  };
  // The 0.3.0 case fixes the order of checks: the version is compared before a package is looked
  // for, so a missing package is a fault only when the release is newer. A semantic version needs
  // three numbers and no leading v, which rules out 0.5 and v0.5.0.
  const std::vector<Case> cases = {
      {R"({"version":"0.5.0","platforms":{"windows-x86_64-nsis":{"url":"https://e.com/w","signature":"w"}}})",
       "The release 0.5.0 has no package for `linux-x86_64-deb` or `linux-x86_64`."},
      // An older release is no update, with or without our package.
      {R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://e.com/w","signature":"w"}}})",
       ""},
      {"not json", "The release manifest is unusable: it is not JSON."},
      {"[1]", "The release manifest is unusable: it is not a JSON object."},
      {R"({"notes":"x"})", "The release manifest is unusable: it has no `version` string."},
      {R"({"version":5})", "The release manifest is unusable: it has no `version` string."},
      {R"({"version":"v0.5.0","url":"https://e.com/x","signature":"s"})",
       "The release manifest is unusable: its version `v0.5.0` is not a semantic version."},
      {R"({"version":"0.5","url":"https://e.com/x","signature":"s"})",
       "The release manifest is unusable: its version `0.5` is not a semantic version."},
      {R"({"version":"0.5.0","notes":3,"url":"https://e.com/x","signature":"s"})",
       "The release manifest is unusable: `notes` is not a string."},
      {R"({"version":"0.5.0","url":"https://e.com/x"})",
       "The release manifest is unusable: it has no `signature` string."},
      {R"({"version":"0.5.0","platforms":[]})",
       "The release manifest is unusable: `platforms` is not an object."},
      {R"({"version":"0.5.0","platforms":{"linux-x86_64-deb":{"signature":"s"}}})",
       "The release manifest is unusable: the entry `linux-x86_64-deb` has no `url` string."},
      {R"({"version":"0.5.0","url":"http://e.com/x","signature":"s"})",
       "The release manifest is unusable: the package address `http://e.com/x` is not an https "
       "address."},
  };
  for (const auto& c : cases) {
    auto r = parse_release_manifest(c.manifest, current, updates::target_names());
    if (c.error[0] == '\0') {
      ASSERT_TRUE(r.ok()) << c.manifest << ": " << r.error().text;
      EXPECT_FALSE(r->has_value());
    } else {
      ASSERT_FALSE(r.ok()) << c.manifest;
      // The full text is compared, so rewording a message means changing the table too.
      EXPECT_EQ(r.error().text, c.error);
    }
  }
}

TEST(HttpStatus, ReasonPhrases) {
  using updates::http::reason_from_status_line;
  EXPECT_EQ(reason_from_status_line("HTTP/1.1 404 Not Found\r\n"), "Not Found");
  EXPECT_EQ(reason_from_status_line("HTTP/1.1 500 Kaputt \r\n"), "Kaputt");
  EXPECT_EQ(reason_from_status_line("HTTP/1.1 404\r\n"), "");
  // An HTTP/2 status line carries no phrase, so the result is empty.
  EXPECT_EQ(reason_from_status_line("HTTP/2 404 \r\n"), "");
  // The bytes 0xff and 0x01 are dropped while the spaces next to them stay. In the literal, those
  // spaces also end the hex escapes, which would otherwise take in a following a as another digit.
  EXPECT_EQ(reason_from_status_line("HTTP/1.1 418 I\xff am\x01 a teapot\r\n"), "I am a teapot");
  EXPECT_EQ(updates::http::standard_reason_phrase(404), "Not Found");
  EXPECT_EQ(updates::http::standard_reason_phrase(503), "Service Unavailable");
  // Looked up from the code alone; a code without a known phrase gives an empty text.
  EXPECT_EQ(updates::http::standard_reason_phrase(299), "");
}

}  // namespace

namespace {

TEST(BuiltInSettings, TheShippedKeyAndVersionBuildAnUpdater) {
  const auto s = updates::built_in_settings();
  EXPECT_EQ(s.endpoint, std::string(config::service_url()) + "/download/latest.json");
  // The version stands here and in the user agent below, so raising it means editing both.
  EXPECT_EQ(s.current_version, "0.4.0");
  EXPECT_EQ(s.http.user_agent, "orbel-client/0.4.0 (linux; updater)");
  EXPECT_FALSE(s.http.ca_file.has_value());  // the system store alone
  EXPECT_TRUE(updates::Updater::build(s).ok());
}

}  // namespace
