/*
 * Looks up request paths in an asset table and checks which stored entry answers, with what type
 * and bytes. The first two tests use the embedded assets, while the last builds a small table of
 * its own to reach the folder index rule. A lookup yields an optional, and a path with no match
 * still gets the start page.
 */
#include "config/asset_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

// Binary mode keeps the bytes unchanged for comparison. A file that cannot be opened reads as an
// empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AssetTable, LookupRules) {
  config::AssetTable table(config::embedded_assets());
  struct Case {
    const char* request;
    const char* answered_by;
    const char* type;
  } cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},      // ".html" appended
      {"/icon.png", "/icon.png", "image/png"},
      {"/icon.png/", "/icon.png", "image/png"},    // trailing "/" dropped
      {"/favicon.ico", "/index.html", "text/html"},  // falls back to the start page
      {"/missing/deep/path", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto served = table.lookup(c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->path, c.answered_by) << c.request;
    EXPECT_EQ(served->content_type, c.type) << c.request;
  }
}

TEST(AssetTable, ServesTheIconBytesAndTheStartPageWithTheServiceAddress) {
  config::AssetTable table(config::embedded_assets());
  auto icon = table.lookup("/icon.png");
  ASSERT_TRUE(icon);
  EXPECT_EQ(std::string(icon->bytes.begin(), icon->bytes.end()),
            read_file(ORBEL_SOURCE_DIR "/dist/icon.png"));
  EXPECT_EQ(read_file(ORBEL_SOURCE_DIR "/dist/icon.png"),
            read_file(ORBEL_SOURCE_DIR "/icons/icon.png"));
  auto page = table.lookup("/index.html");
  ASSERT_TRUE(page);
  std::string html(page->bytes.begin(), page->bytes.end());
  EXPECT_NE(html.find("<title>Orbel</title>"), std::string::npos);
  // The marker must not survive into the page that is served.
  EXPECT_EQ(html.find("@ORBEL@"), std::string::npos);
  // Stored compressed.
  for (const auto& e : table.entries()) EXPECT_TRUE(config::brotli_decompress(e.compressed));
}

TEST(AssetTable, DistinguishesIndexSubfolders) {
  static const unsigned char dummy[] = {0};
  (void)dummy;
  // A table with a folder index: "/docs" answers with "/docs/index.html".
  auto packed_page = config::embedded_assets()[0].compressed;
  // Both entries hold the same compressed page, so the bytes cannot show which one answered; the
  // reported path does. The request "/docs" must reach the folder's index and not fall back to
  // "/index.html".
  config::AssetTable table({{"/index.html", packed_page}, {"/docs/index.html", packed_page}});
  EXPECT_EQ(table.lookup("/docs")->path, "/docs/index.html");
  EXPECT_EQ(table.lookup("/docs/")->path, "/docs/index.html");
}

}  // namespace
