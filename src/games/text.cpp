#include "games/text.hpp"

#include <unicode/ucasemap.h>

#include <memory>

#include "core/owned.hpp"
#include "games/utf8.hpp"

namespace games {
namespace {

using CaseMapPtr = core::Owned<UCaseMap, ucasemap_close>;

// The root locale's case map; ICU's case maps are safe to use from several threads for
// lower-casing once opened.
UCaseMap* root_case_map() {
  static const CaseMapPtr map = [] {
    UErrorCode status = U_ZERO_ERROR;
    CaseMapPtr m(ucasemap_open("", 0, &status));
    if (U_FAILURE(status)) m.reset();
    return m;
  }();
  return map.get();
}

}  // namespace

std::string lower_full(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return ascii_lower(text);
  UCaseMap* map = root_case_map();
  if (map == nullptr) return ascii_lower(text);
  // Full lower-casing can grow a string (U+0130 takes two code points); retry once with the
  // size ICU asks for.
  std::string out(text.size() * 2 + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                     static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return ascii_lower(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return ascii_lower(text);
}

}  // namespace games
