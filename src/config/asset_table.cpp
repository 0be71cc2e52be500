/*
 * Answers requests for pages from a table of brotli-compressed entries. lookup normalises the
 * path, tries it and its fallbacks through find, then unpacks the entry that matched and labels it
 * by extension. Nothing is cached, so an asset is decompressed again on each request.
 */
#include "config/asset_table.hpp"

#include <brotli/decode.h>

#include <cstdio>
#include <cstdlib>

namespace config {
namespace {

bool debug_log() {
  // Read once, on the first call; the variable's presence counts, whatever its value.
  static const bool on = std::getenv("ORBEL_DEBUG") != nullptr;
  return on;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// Matching is case-sensitive, so "/a.PNG" gets the fallback type. The dot is part of each suffix,
// which keeps ".js" from matching "x.mjs".
std::string content_type_for(std::string_view path) {
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html"},       {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".css", "text/css"},          {".json", "application/json"},
      {".png", "image/png"},        {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},        {".svg", "image/svg+xml"},     {".ico", "image/vnd.microsoft.icon"},
      {".webp", "image/webp"},      {".woff2", "font/woff2"},      {".woff", "font/woff"},
      {".txt", "text/plain"},       {".wasm", "application/wasm"},
  };
  for (const auto& k : kinds)
    if (ends_with(path, k.ext)) return std::string(k.type);
  return "application/octet-stream";
}

std::optional<std::vector<unsigned char>> brotli_decompress(std::span<const unsigned char> data) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::vector<unsigned char> out;
  const uint8_t* next_in = data.data();
  size_t avail_in = data.size();
  BrotliDecoderResult r;
  // Each turn drains up to 16384 bytes, and next_out marks where the output ended. An asset of
  // 40000 bytes therefore needs at least three turns.
  do {
    unsigned char buf[16384];
    uint8_t* next_out = buf;
    size_t avail_out = sizeof buf;
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), buf, next_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // Truncated data ends the loop asking for more input; as all input was given at the start, that
  // counts as failure.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

// The pointer leads into m_entries, so it holds only while the table lives unchanged.
const AssetEntry* AssetTable::find(std::string_view path) const {
  for (const auto& e : m_entries)
    if (e.path == path) return &e;
  return nullptr;
}

std::optional<ServedAsset> AssetTable::lookup(std::string_view request) const {
  std::string path(request);
  while (!path.empty() && path.back() == '/') path.pop_back();
  // A request of "/" is already empty here, as its slash was stripped above.
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');

  // For example, "docs/" has become "/docs" and is tried as "/docs", "/docs.html",
  // "/docs/index.html" and "/index.html".
  const AssetEntry* entry = find(path);
  if (!entry) {
    if (debug_log()) std::fprintf(stderr, "[orbel] asset %s not found, trying .html\n", path.c_str());
    entry = find(path + ".html");
  }
  if (!entry) {
    if (debug_log())
      std::fprintf(stderr, "[orbel] asset %s.html not found, trying /index.html\n", path.c_str());
    entry = find(path + "/index.html");
  }
  if (!entry) {
    if (debug_log())
      std::fprintf(stderr, "[orbel] asset %s/index.html not found, serving the start page\n",
                   path.c_str());
    entry = find("/index.html");
  }
  if (!entry) return std::nullopt;
  auto bytes = brotli_decompress(entry->compressed);
  if (!bytes) return std::nullopt;
  // Path and type come from the entry, not the request: "/about" answered by "/about.html" is
  // served as text/html.
  return ServedAsset{std::string(entry->path), content_type_for(entry->path), std::move(*bytes)};
}

}  // namespace config
