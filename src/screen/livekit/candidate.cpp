/*
 * Reads one candidate object leniently, with non-throwing parsing, and gives nothing when it holds
 * no usable candidate line.
 */
#include "screen/livekit/candidate.hpp"

#include <limits>
#include <nlohmann/json.hpp>

namespace screen::livekit {

std::optional<RemoteCandidate> parse_candidate_init(std::string_view json) {
  auto init = nlohmann::json::parse(json, nullptr, false);
  if (!init.is_object()) return std::nullopt;
  auto cand = init.find("candidate");
  if (cand == init.end() || !cand->is_string()) return std::nullopt;
  RemoteCandidate out;
  out.candidate = cand->get<std::string>();
  if (out.candidate.empty()) return std::nullopt;
  auto idx = init.find("sdpMLineIndex");
  // A missing, null, negative or too large index leaves mline at 0 instead of rejecting the
  // candidate.
  if (idx != init.end() && idx->is_number_unsigned() &&
      idx->get<std::uint64_t>() <= std::numeric_limits<unsigned>::max()) {
    out.mline = idx->get<unsigned>();
  }
  return out;
}

}  // namespace screen::livekit
