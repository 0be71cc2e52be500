/*
 * Checks which version texts parse and how parsed versions are ordered. Comparison takes parsed
 * values, so the ordering test dereferences each parse result directly and relies on its texts
 * being valid.
 */
#include "config/semver.hpp"

#include <gtest/gtest.h>

namespace {

using config::SemVer;

// The last accepted text has 2^64 as its major number, one more than 64 bits can hold, so numbers
// must not be limited to that width.
TEST(SemVer, ParsesOnlyStrictVersions) {
  for (const char* ok : {"0.4.0", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0+20130313",
                         "1.0.0-beta+exp.sha.5114f85", "18446744073709551616.0.0"})
    EXPECT_TRUE(SemVer::parse(ok)) << ok;
  for (const char* bad : {"0.5", "v0.5.0", "01.0.0", "1.0.0-01", "1.0.0-", "1.0.0+", "1.0.0-a..b",
                          "1.0", "", "1.0.0.0", " 1.0.0", "1.0.0-é"})
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
}

TEST(SemVer, PrecedenceFollowsTheStandard) {
  // Each is lower than the next (semver.org §11).
  const char* order[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",     "1.0.0",
                         "1.0.1",       "1.1.0",         "2.0.0",          "10.0.0",
                         "99999999999999999999.0.0"};
  // Comparing neighbours covers the numeric rule: "beta.2" is below "beta.11", though as text "11"
  // would sort first.
  for (std::size_t i = 0; i + 1 < std::size(order); ++i)
    EXPECT_EQ(config::compare(*SemVer::parse(order[i]), *SemVer::parse(order[i + 1])),
              std::strong_ordering::less)
        << order[i] << " < " << order[i + 1];
  EXPECT_EQ(config::compare(*SemVer::parse("1.0.0+b"), *SemVer::parse("1.0.0+a")),
            std::strong_ordering::equal);
}

}  // namespace
