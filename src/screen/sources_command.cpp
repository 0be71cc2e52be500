#include <exception>

#include "screen/commands.hpp"
#include "screen/sources.hpp"

namespace screen {

core::Task<core::Result<core::Json>> screen_sources(std::optional<bool> thumbs) {
  const bool with_thumbs = thumbs.value_or(true);
  std::vector<ScreenSource> list;
  try {
    // One job on the blocking pool: the capturers and the thumbnail waits block.
    list = co_await core::run_blocking([with_thumbs] { return list_sources(with_thumbs); });
  } catch (const std::exception& e) {
    co_return core::make_error(e.what(), "screen_sources job");
  }
  core::Json out = core::Json::array();
  for (const ScreenSource& s : list) out.push_back(core::Json(to_json(s)));
  co_return out;
}

}  // namespace screen
