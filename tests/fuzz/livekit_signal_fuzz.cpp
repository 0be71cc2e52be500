// The signaling server's bytes as the LiveKit client reads them: a SignalResponse, and inside a
// trickle the candidate JSON.

#include <cstddef>
#include <cstdint>

#include "screen/livekit/candidate.hpp"
#include "screen/livekit/livekit_signal.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orbel::livekit::SignalResponse res;
  if (res.ParseFromArray(data, static_cast<int>(size)) && res.has_trickle()) {
    (void)screen::livekit::parse_candidate_init(res.trickle().candidateinit());
  }
  // The same bytes as candidate JSON.
  (void)screen::livekit::parse_candidate_init(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
