#include "screen/share_options.hpp"

// Placeholder until share options land.
namespace screen {

core::Result<ShareOptions> read_share_options(const core::Json& value) {
  return core::invalid_type(value, "struct ShareOptions");
}

}  // namespace screen
