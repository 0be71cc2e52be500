#pragma once
// `Pending`: the downloaded and verified update waiting for install, or none. Written and
// emptied by the updates module alone.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace updates {

struct StagedUpdate {
  std::string version;
  std::vector<std::uint8_t> bytes;  // the verified package
};

struct Pending {
  std::mutex mutex;
  std::optional<StagedUpdate> update;
};

}  // namespace updates
