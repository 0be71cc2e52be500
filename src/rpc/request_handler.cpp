/*
 * Serves one HTTP request per connection. The head is read first, then the body up to its declared
 * length, and answer_request checks origin and host before it looks at path and method; only a
 * POST to /rpc/activity goes on to change the store. A refusal on the way becomes a Response with
 * a JSON error, so one send at the end serves success and refusal alike. The activity map is
 * guarded by the store's mutex, which is taken only once the body has been parsed and checked.
 */
#include "rpc/request_handler.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>

#include "core/json_read.hpp"

namespace rpc {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kIdentityName = "Orbel";

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 429:
      return "Too Many Requests";
    // A status without a case above gets the phrase of 500, so a new status needs its own case.
    default:
      return "Internal Server Error";
  }
}

// Compact, keys in byte order. Every string in a parsed value is valid UTF-8 (the parser
// refuses anything else), and the replacing handler keeps the writer from throwing regardless.
std::string write_json(const core::Json& value) {
  return value.dump(-1, ' ', false, core::Json::error_handler_t::replace);
}

Response error_response(int status, std::string_view message) {
  return Response{status, write_json(core::Json{{"error", message}})};
}

Response ok_response() { return Response{200, write_json(core::Json{{"ok", true}})}; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Decodes the code point starting at `s[i]` of valid UTF-8; returns it and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  // Nothing is checked here: `i` must be at the first byte of a complete sequence, or the reads
  // run past the end. As an example, C2 A0 gives (2 << 6) | 0x20 = U+00A0.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  if (c < 0xE0) return {static_cast<char32_t>(((c & 0x1F) << 6) | (b(1) & 0x3F)), 2};
  if (c < 0xF0)
    return {static_cast<char32_t>(((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)), 3};
  return {static_cast<char32_t>(((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) |
                                (b(3) & 0x3F)),
          4};
}

// The White_Space property of Unicode.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Trims Unicode white space at both ends of valid UTF-8.
std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const auto [cp, len] = decode_at(s, begin);
    if (!is_unicode_space(cp)) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Walks back over continuation bytes to the first byte of the last character, so U+3000,
    // stored as E3 80 80, is dropped as a whole.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const auto [cp, len] = decode_at(s, start);
    if (!is_unicode_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// `name` must be in lower case, as parse_request_head stores its keys. The view points into the
// request and is valid only while that header stays in place.
std::optional<std::string_view> header(const Request& request, const std::string& name) {
  auto it = request.headers.find(name);
  if (it == request.headers.end()) return std::nullopt;
  return std::string_view(it->second);
}

// The deepest nesting of arrays and objects in `text`, counted outside strings. Stops counting
// once `limit` is passed.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // The caller only asks whether the limit is exceeded, so limit + 1 is as good an answer as
      // the full depth.
      if (deepest > limit) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The guard above keeps a stray closing bracket from wrapping the unsigned depth. Brackets
      // are not matched by kind; the parser refuses such text later.
      --depth;
    }
  }
  return deepest;
}

// Exactly one JSON value with nothing but white space around it; none otherwise.
std::optional<core::Json> parse_body(std::string_view body) {
  // The parser would skip a byte-order mark, which is not JSON.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  // Runs before the parser, so a body nested too deeply is refused without building a value, and
  // the recursion of the JSON writer stays bounded when a stored activity is written out.
  if (nesting_depth(body, kMaxJsonDepth) > kMaxJsonDepth) return std::nullopt;
  core::Json value = core::Json::parse(body, nullptr, /*allow_exceptions=*/false);
  // With exceptions turned off, a failed parse is reported only through a discarded value.
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The store key: a string's text or a non-negative integer's decimal text, when it is 1 to 19
// ASCII digits.
std::optional<std::string> application_id(const core::Json& body) {
  // Stays empty for a body that is not an object, so once an id is returned the body is known to
  // be one. The string "42" and the number 42 give the same key, while "042" is a key of its own;
  // negative and fractional numbers are refused.
  std::string text;
  if (body.is_object()) {
    auto it = body.find("app_id");
    if (it != body.end()) {
      if (it->is_string())
        text = it->get<std::string>();
      else if (it->is_number_unsigned())
        text = std::to_string(it->get<std::uint64_t>());
    }
  }
  if (text.empty() || text.size() > 19) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return text;
}

// A pid that is absent, zero, negative, fractional or above 4294967295 gives none, not an error.
// The activity is still stored, and prune_activities then ends it by age instead of by process.
std::optional<std::uint32_t> process_id(const core::Json& body) {
  auto it = body.find("pid");
  if (it == body.end() || !it->is_number_unsigned()) return std::nullopt;
  const std::uint64_t v = it->get<std::uint64_t>();
  if (v < 1 || v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

Response activity_request(const Request& request, std::string_view body, ActivityStore& store) {
  const auto type = header(request, "content-type");
  if (!type || ascii_lowercase(*type).rfind("application/json", 0) != 0)
    return error_response(415, kNotJson);
  auto parsed = parse_body(body);
  if (!parsed) return error_response(400, kInvalidJson);
  auto app_id = application_id(*parsed);
  if (!app_id) return error_response(400, kBadAppId);
  const auto pid = process_id(*parsed);

  auto member = parsed->find("activity");
  // An absent activity and an explicit null both ask for removal.
  const bool clear = member == parsed->end() || member->is_null();
  if (!clear && !member->is_object()) return error_response(400, kBadActivity);

  // Carries the outcome out of the locked block, so the answer is built after the mutex is
  // released.
  bool stored = true;
  {
    std::lock_guard lock(store.mutex);
    if (clear) {
      // Removing an id that is not stored changes nothing and is still answered with ok.
      store.map.erase(*app_id);
    } else if (auto existing = store.map.find(*app_id); existing != store.map.end()) {
      // A known id is updated even when the map is full, as the limit bars only new ones. The pid
      // is replaced as well, so an update without one drops the earlier pid.
      existing->second = Activity{pid, Clock::now(), std::move(*member)};
    } else if (store.map.size() < kMaxApplications) {
      store.map.emplace(std::move(*app_id), Activity{pid, Clock::now(), std::move(*member)});
    } else {
      stored = false;
    }
  }
  return stored ? ok_response() : error_response(429, kTooManyApps);
}

}  // namespace

std::string render_response(const Response& response) {
  std::string out;
  out.reserve(160 + response.body.size());
  out.append("HTTP/1.1 ").append(std::to_string(response.status)).append(" ");
  out.append(reason_phrase(response.status)).append("\r\n");
  out.append("Content-Type: application/json\r\n");
  // Counts bytes, not characters, as HTTP requires; it must match the body appended below.
  out.append("Content-Length: ").append(std::to_string(response.body.size())).append("\r\n");
  out.append("Cache-Control: no-store\r\n");
  out.append("Connection: close\r\n\r\n");
  out.append(response.body);
  return out;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // The bounds test comes first, so a sequence cut off at the end of the text fails instead of
  // reading beyond it.
  const auto cont = [&](std::size_t k) { return k < n && (at(k) & 0xC0) == 0x80; };
  while (i < n) {
    const unsigned char c = at(i);
    if (c < 0x80) {
      ++i;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(i + 1)) return false;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(i + 1) || !cont(i + 2)) return false;
      const unsigned char c1 = at(i + 1);
      if (c == 0xE0 && c1 < 0xA0) return false;   // overlong
      if (c == 0xED && c1 >= 0xA0) return false;  // surrogate
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return false;
      const unsigned char c1 = at(i + 1);
      if (c == 0xF0 && c1 < 0x90) return false;   // overlong
      if (c == 0xF4 && c1 >= 0x90) return false;  // above U+10FFFF
      i += 4;
    } else {
      // Reached by stray continuation bytes, by C0 and C1, which could only begin overlong forms,
      // and by F5 and above, which would exceed U+10FFFF.
      return false;
    }
  }
  return true;
}

// Splits at each CRLF: "GET /rpc?x=1 HTTP/1.1" gives the method GET and the path /rpc, and the
// lines after it become headers. Nothing is refused here; a line without a colon is skipped, and a
// first line without a space becomes the method as a whole.
Request parse_request_head(std::string_view head) {
  Request request;
  bool first = true;
  for (;;) {
    const std::size_t eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    if (first) {
      first = false;
      const std::size_t sp = line.find(' ');
      request.method = std::string(line.substr(0, sp));
      if (sp != std::string_view::npos) {
        const std::string_view rest = line.substr(sp + 1);
        const std::string_view target = rest.substr(0, rest.find(' '));
        request.path = std::string(target.substr(0, target.find('?')));
      }
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string name = ascii_lowercase(trim(line.substr(0, colon)));
      // A repeated header keeps its last value. Only the first colon splits the line, so a Host
      // value keeps its port.
      request.headers.insert_or_assign(std::move(name), std::string(trim(line.substr(colon + 1))));
    }
    if (eol == std::string_view::npos) break;
    head.remove_prefix(eol + 2);
  }
  return request;
}

// An absent, malformed or overflowing value counts as 0. read_and_answer then cuts the body to
// nothing, which parse_body refuses.
std::uint64_t content_length(const Request& request) {
  auto value = header(request, "content-length");
  if (!value) return 0;
  std::string_view v = *value;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Asks whether n * 10 + digit would pass the 64-bit maximum without computing it, since the
    // product itself could wrap.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

Response answer_request(const Request& request, std::string_view body, std::uint16_t port,
                        std::string_view version, ActivityStore& store) {
  // The presence of the header is enough; its value is not looked at.
  if (request.headers.count("origin") != 0) return error_response(403, kFromWebPage);
  const std::string host = ascii_lowercase(header(request, "host").value_or(""));
  const std::string port_text = std::to_string(port);
  if (host != "127.0.0.1:" + port_text && host != "localhost:" + port_text)
    return error_response(403, kWrongHost);

  if (request.path == "/rpc") {
    // The path is matched before the method, so an unknown path answers 404 whatever the method.
    if (request.method != "GET") return error_response(405, kMethodNotAllowed);
    return Response{
        200, write_json(core::Json{{"name", kIdentityName}, {"v", 1}, {"version", version}})};
  }
  if (request.path == "/rpc/activity") {
    if (request.method != "POST") return error_response(405, kMethodNotAllowed);
    return activity_request(request, body, store);
  }
  return error_response(404, kNotFound);
}

namespace {

// Reads and answers; the caller writes the answer.
Response read_and_answer(const Socket& socket, std::uint16_t port, std::string_view version,
                         ActivityStore& store) {
  std::array<char, kReceiveSize> area;
  std::string buffer;
  buffer.reserve(1024);
  std::size_t head_end = 0;
  for (;;) {
    if (buffer.size() >= kHeadEnd.size()) {
      // Searches the whole buffer again, because the four bytes can arrive split over two
      // receives.
      head_end = buffer.find(kHeadEnd);
      if (head_end != std::string::npos) break;
    }
    // Comes after the search, because a buffer with a complete head may also hold body bytes,
    // which must not count against the head's limit.
    if (buffer.size() > kHeadLimit) return error_response(413, kBadRequest);
    auto n = receive_some(socket, area.data(), area.size());
    if (!n || *n == 0) return error_response(400, kBadRequest);
    buffer.append(area.data(), *n);
  }
  const std::string_view head = std::string_view(buffer).substr(0, head_end);
  // Must come before the parsing, because trim decodes UTF-8 without checking it. The body is not
  // covered here; the JSON parser checks its own strings.
  if (!is_valid_utf8(head)) return error_response(400, kBadRequest);
  const Request request = parse_request_head(head);

  const std::uint64_t length = content_length(request);
  // Judged by the declared length, before more of the body is received.
  if (length > kBodyLimit) return error_response(413, kBadRequest);
  // The receive that completed the head may have brought the start of the body along.
  std::string body = buffer.substr(head_end + kHeadEnd.size());
  while (body.size() < length) {
    auto n = receive_some(socket, area.data(), area.size());
    if (!n) return error_response(400, kBadRequest);
    // An early end of the stream is not refused here: the shorter body goes on, and an object cut
    // off in the middle fails in parse_body.
    if (*n == 0) break;
    body.append(area.data(), *n);
  }
  // Drops bytes beyond the declared length, such as the start of a second request, which would
  // otherwise make the JSON invalid.
  if (body.size() > length) body.resize(static_cast<std::size_t>(length));
  return answer_request(request, body, port, version, store);
}

}  // namespace

core::Result<void> handle_rpc_request(Socket socket, std::uint16_t port, std::string_view version,
                                      ActivityStore& store) {
  // Both timeouts must be in place before the first receive. If either cannot be set, the error is
  // returned and no answer is sent.
  if (auto r = set_receive_timeout(socket, kIoTimeout); !r) return r;
  if (auto r = set_send_timeout(socket, kIoTimeout); !r) return r;
  const Response response = read_and_answer(socket, port, version, store);
  // The result is held until finish_connection has run, so the connection is finished after a
  // failed send too.
  auto sent = send_all(socket, render_response(response));
  finish_connection(socket);
  return sent;
}

}  // namespace rpc
