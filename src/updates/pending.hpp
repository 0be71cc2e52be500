#pragma once
// `Pending`: the downloaded and verified update waiting for install, or none. Written and
// emptied by the updates module alone: a check stores the verified update, "update_install"
// takes it out. The lock is held only to copy the version, to store or to take the value,
// never across a wait, and no other lock is taken while it is held.

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "updates/release.hpp"

namespace updates {

// A downloaded, verified update.
struct StagedUpdate {
  Release update_info;                      // the release as the check found it
  std::vector<std::uint8_t> package_bytes;  // the whole package; its signature verified
};

struct Pending {
  std::mutex mutex;
  std::optional<StagedUpdate> update;
};

}  // namespace updates
