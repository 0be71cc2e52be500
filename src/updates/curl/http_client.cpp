/*
 * Performs one blocking HTTPS GET with a libcurl easy handle made for that call. The callbacks
 * collect the body and the latest reason phrase in a Transfer on the caller's stack, and get turns
 * that into a Response once the transfer ends. Going over the body cap and libcurl failures become
 * errors, while an HTTP error status is still a Response. A reason phrase missing from the status
 * line is filled in from the standard table.
 */
#include "updates/curl/http_client.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/owned.hpp"

namespace updates::http {
namespace {

// curl_global_init runs once for the process and is never undone: detached tasks may still be
// inside libcurl while the process exits.
bool curl_ready() {
  // The static is initialised once even with several threads calling, and its result is kept:
  // after a failure, every later request fails too.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

using CurlEasy = core::Owned<CURL, curl_easy_cleanup>;
using CurlList = core::Owned<curl_slist, curl_slist_free_all>;

// State shared between get and the two callbacks, which receive it as their user pointer. It must
// outlive curl_easy_perform.
struct Transfer {
  std::vector<std::uint8_t> body;
  std::size_t max_body = 0;
  bool too_large = false;
  std::string reason;
};

// libcurl callbacks: no exception may leave them.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Compares with the room left instead of adding, so the sum cannot overflow; the body never
  // exceeds max_body, so the subtraction cannot wrap. With a cap of 10 and 8 bytes held, a chunk
  // of 3 is over the 2 left and is refused whole.
  if (n > t->max_body - t->body.size()) {
    t->too_large = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  try {
    t->body.insert(t->body.end(), data, data + n);
  } catch (...) {
    // A short count makes libcurl abort. Since too_large stays false, get reports this as a
    // transfer error and not as an oversized answer.
    return 0;
  }
  return n;
}

// libcurl passes one complete header line per call, not null-terminated, hence the view with an
// explicit length.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  // Every response of a redirect chain starts with its status line; the last one counts.
  if (line.starts_with("HTTP/")) {
    try {
      // Overwrites the phrase of an earlier response, even with an empty one, so a redirect's
      // "Found" cannot stick to the final answer.
      t->reason = reason_from_status_line(line);
    } catch (...) {
      return 0;
    }
  }
  return n;
}

// Prefers the detailed text libcurl left in the buffer and falls back to the generic text for the
// code.
core::Error curl_error(CURLcode code, const char* errbuf, const std::string& url) {
  std::string detail = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(code);
  return core::make_error("Request to " + url + " failed: " + detail,
                          "curl_easy_perform: " + std::to_string(static_cast<int>(code)));
}

}  // namespace

// Takes what follows the second space. In "HTTP/1.1 404 Not Found\r\n" the spaces are at 8 and 12,
// the rest is "Not Found\r\n", and the filter drops the line end. "HTTP/2 200" without a second
// space gives an empty string.
std::string reason_from_status_line(std::string_view line) {
  auto first = line.find(' ');
  if (first == std::string_view::npos) return {};
  auto second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return {};
  std::string out;
  for (char c : line.substr(second + 1)) {
    // Plain char may be signed, so the range test is done on the unsigned value.
    const auto u = static_cast<unsigned char>(c);
    if (u == '\t' || (u >= 0x20 && u < 0x7f)) out.push_back(c);
  }
  const auto begin = out.find_first_not_of(" \t");
  // A phrase of blanks alone counts as missing, which lets the caller use the standard one.
  if (begin == std::string::npos) return {};
  const auto end = out.find_last_not_of(" \t");
  return out.substr(begin, end - begin + 1);
}

// The views point at string literals, so they stay valid for the whole process.
std::string_view standard_reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Content";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

core::Result<Response> get(const ClientOptions& options, const std::string& url,
                           const std::vector<std::string>& headers, std::size_t max_body) {
  if (!curl_ready())
    return core::make_error("The HTTP client could not start.", "curl_global_init");
  CurlEasy easy(curl_easy_init());
  if (!easy) return core::make_error("The HTTP client could not start.", "curl_easy_init");
  CurlList header_list;
  for (const auto& h : headers) {
    // Append returns the head of the list, which after the first header is the pointer already
    // owned. Ownership is therefore released before the reset, or the reset could free the list it
    // is about to hold. On null the old list is still owned and is freed on return.
    curl_slist* next = curl_slist_append(header_list.get(), h.c_str());
    if (!next) return core::make_error("The HTTP client ran out of memory.", "curl_slist_append");
    (void)header_list.release();
    header_list.reset(next);
  }
  Transfer transfer;
  transfer.max_body = max_body;
  // Starts zeroed so that curl_error can tell whether libcurl wrote a message.
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* h = easy.get();
  // Every option below is a fixed, supported one; a failure to set it shows in perform.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // Redirect targets are limited separately, so a redirect to plain http fails instead of being
  // followed.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
  // Keeps libcurl from using signals, which are unsuitable when requests run on several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_limit);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str());
  if (!options.user_agent.empty())
    curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  // libcurl keeps the pointer without copying the list, so header_list has to live until the
  // transfer is over.
  if (header_list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  // Refuses early when the server declares a size over the cap; on_body enforces the same cap when
  // no size is declared.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

  const CURLcode rc = curl_easy_perform(h);
  // Tested before the general error, because an abort by on_body would otherwise appear as a mere
  // write error.
  if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return core::make_error(
        "The answer from " + url + " is larger than " + std::to_string(max_body) + " bytes.",
        "body cap");
  // No option makes libcurl fail on HTTP errors, so a 404 passes this test and reaches the caller
  // as a status.
  if (rc != CURLE_OK) return curl_error(rc, errbuf, url);
  Response response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.reason = transfer.reason.empty() ? std::string(standard_reason_phrase(response.status))
                                            : std::move(transfer.reason);
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace updates::http
