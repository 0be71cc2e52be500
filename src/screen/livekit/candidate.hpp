#pragma once
// The server's trickled ICE candidates: `candidateInit` is the JSON of an RTCIceCandidateInit.

#include <optional>
#include <string>
#include <string_view>

namespace screen::livekit {

struct RemoteCandidate {
  unsigned mline = 0;     // sdpMLineIndex; 0 when absent or null (one bundled m-line)
  std::string candidate;  // the "candidate:..." line
};

// Reads {candidate, sdpMid, sdpMLineIndex, usernameFragment} (fields may be null). None for
// text that is not such an object, and for the empty end-of-candidates candidate.
std::optional<RemoteCandidate> parse_candidate_init(std::string_view json);

}  // namespace screen::livekit
