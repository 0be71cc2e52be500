// The page's detection list: JSON text as the page may send it, read as `items`, and each
// entry matched against a process.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json_read.hpp"
#include "games/entry.hpp"
#include "games/scan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto json = core::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  (void)games::read_entry(json);
  auto list = games::read_entry_list(json);
  if (!list) {
    if (list.error().text.empty()) __builtin_trap();
    return 0;
  }
  games::ListIndex index(*list);
  for (const auto& e : *list) {
    for (const auto& exe : e.exe) {
      games::RunningProcess p{exe, "/games/" + exe, "/games/" + exe};
      auto first = index.first_match(p);
      std::optional<std::size_t> expected;
      for (std::size_t i = 0; i < list->size() && !expected; ++i)
        if (games::entry_matches((*list)[i], p)) expected = i;
      if (first != expected) __builtin_trap();
    }
  }
  return 0;
}
