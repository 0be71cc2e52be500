/*
 * Builds the list of shareable screens and windows, with a thumbnail for each when asked. For each
 * kind, list_sources takes the entries from one capturer, names or skips them, then has
 * take_thumbnail open a second capturer per entry. Frames reach take_thumbnail through a
 * ThumbnailChannel that the capture callback fills, and the first one received is encoded as a
 * data URL. No state outlives a call.
 */
#include "screen/sources.hpp"

#include <chrono>
#include <memory>

#include "screen/thumbnail.hpp"

namespace screen {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kThumbnailDeadline = std::chrono::milliseconds(700);
// Pause between attempts that gave no frame: about 12 attempts fit in the deadline when capturing
// itself takes little time.
constexpr auto kThumbnailWait = std::chrono::milliseconds(60);

// The title of the program's own main window, which is never offered for sharing.
constexpr std::string_view kOwnWindowTitle = "Orbel";

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Returns none when no capturer can be made, no frame comes before the deadline or the encoding
// fails.
std::optional<std::string> take_thumbnail(const CapturerFactory& new_capturer, SourceKind kind,
                                          const CaptureSource& entry) {
  auto capturer = new_capturer(kind, false);
  if (!capturer) return std::nullopt;
  auto channel = std::make_shared<ThumbnailChannel>();
  // The callback shares ownership of the channel, so the channel lives as long as the capturer can
  // call it.
  capturer->begin_capture(entry, [channel](CaptureResult result, const DesktopFrame* frame) {
    on_thumbnail_frame(*channel, result, frame);
  });
  std::optional<ThumbnailMessage> message;
  const auto deadline = Clock::now() + kThumbnailDeadline;
  while (Clock::now() < deadline) {
    // A failed frame sends nothing, so the loop waits and tries again. A frame delivered inside
    // this call is already in the channel, and receive_for returns it without waiting.
    capturer->capture_next_frame();
    message = channel->receive_for(kThumbnailWait);
    if (message) break;
  }
  channel->close_receiver();
  // The message owns its pixels, so the capturer can go before the slower JPEG work.
  capturer.reset();
  if (!message) return std::nullopt;
  return thumbnail_data_url(*message);
}

}  // namespace

nlohmann::ordered_json to_json(const ScreenSource& source) {
  nlohmann::ordered_json j;
  j["id"] = source.id;
  j["kind"] = source.kind;
  j["title"] = source.title;
  // The key stays in the object, as JSON null, when there is no thumbnail.
  j["thumb"] = source.thumb ? nlohmann::ordered_json(*source.thumb) : nullptr;
  return j;
}

bool is_blank_title(std::string_view title) {
  const auto* p = reinterpret_cast<const unsigned char*>(title.data());
  const std::size_t n = title.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    std::size_t len = c < 0x80           ? 1
                      : (c >> 5) == 0x6  ? 2
                      : (c >> 4) == 0xE  ? 3
                      : (c >> 3) == 0x1E ? 4
                                         : 0;
    if (len == 0 || i + len > n) return false;
    // Keeps the payload bits of the lead byte; the loop adds six bits per following byte. E3 80 80
    // gives 3, 0xC0, then 0x3000, the ideographic space.
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (!is_white_space(cp)) return false;
    i += len;
  }
  return true;
}

std::vector<ScreenSource> list_sources(bool thumbs, const CapturerFactory& new_capturer) {
  std::vector<ScreenSource> out;
  for (SourceKind kind : {SourceKind::Screen, SourceKind::Window}) {
    std::vector<CaptureSource> entries;
    {
      // The inner scope releases the lister before the thumbnails open capturers of their own.
      auto lister = new_capturer(kind, false);
      if (!lister) continue;
      entries = lister->capture_sources();
    }
    std::size_t n = 0;
    for (const CaptureSource& entry : entries) {
      ++n;
      std::string title;
      if (kind == SourceKind::Screen) {
        // A lone screen keeps its own title unless that is blank; with two or more, they become
        // "Screen 1", "Screen 2" by position.
        title = (entries.size() > 1 || is_blank_title(entry.title)) ? "Screen " + std::to_string(n)
                                                                    : entry.title;
      } else {
        if (is_blank_title(entry.title) || entry.title == kOwnWindowTitle) continue;
        title = entry.title;
      }
      ScreenSource source{format_source_id(kind, entry.id), std::string(kind_text(kind)),
                          std::move(title), std::nullopt};
      if (thumbs) {
        source.thumb = take_thumbnail(new_capturer, kind, entry);
        // A window without a picture is dropped, while a screen stays listed without one.
        if (!source.thumb && kind == SourceKind::Window) continue;
      }
      out.push_back(std::move(source));
    }
  }
  return out;
}

std::vector<ScreenSource> list_sources(bool thumbs) { return list_sources(thumbs, new_capturer); }

}  // namespace screen
