// The HTTP client every request of the launcher goes through (libcurl).
// Each call uses a fresh handle. Rules that hold for every request:
//  - http and https only, at most 10 redirects, and every hop (the first one
//    included) passes the safe-URL rule; curl is handed the serialized address
//    that was checked, never the raw text; a redirect target's fragment is
//    dropped first (it is never sent), while the first address keeps the rule;
//  - a final status of 400 or above fails with "http status: N";
//  - a connection must be made within 30 s; a transfer that moves no byte for
//    60 s fails; a working transfer of any length is never cut;
//  - no Accept-Encoding, HTTP/1.1, no signals, never verbose;
//  - a header name or value with a control character (or a name that is not an
//    HTTP token) is never sent: the request fails before any connection;
//  - an "Authorization" header is dropped when a redirect leads to another host;
//  - 301, 302 and 303 turn a POST (303: any method but HEAD) into a GET without
//    a body; 307 and 308 keep the method and the body.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;  // sent with content_type
  std::string content_type;
  // The launcher always keeps these; tests shorten them to see a stall fail.
  std::chrono::seconds connect_timeout{30};  // to make the connection
  std::chrono::seconds stall_timeout{60};    // with no byte moving either way
};

struct Failure {
  enum class Kind {
    Transport,   // connection, TLS, time-out, too many redirects, bad scheme
    Status,      // final status >= 400; `status` is set
    TooLarge,    // the body reached the byte limit
    UnsafeHop,   // a hop failed the safe-URL rule; nothing was sent there
    BadRequest,  // a bad method or header (control character); nothing was sent
    Aborted,     // the stream sink refused; `text` is the sink's text
  };
  Kind kind;
  std::string text;  // the client's error text, e.g. "http status: 404"
  // The status of the final (non-redirect) reply when one was received; set
  // with Transport it means the reply's body could not be read.
  std::optional<long> status;
  std::string url = {};  // the last address contacted; empty when none was
};

struct Response {
  long status = 0;
  std::string body;
  std::string url = {};  // the address of the final reply, after all redirects
};

// Sends the request and reads the whole body under `body_limit`: a body of
// `body_limit` bytes or more fails with
// "the response body is larger than request limit: <body_limit>".
std::expected<Response, Failure> fetch(const Request& request, std::size_t body_limit);

// Sends the request and reads no body (it is discarded as it arrives).
std::expected<long, Failure> send(const Request& request);

// Receives a streamed body. Returning an error text aborts the transfer with
// a Failure of kind Aborted carrying that text.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // Called once, after the final (non-redirect) status line and headers,
  // before any body byte, only for a status below 400.
  virtual std::expected<void, std::string> on_start(
      std::optional<std::uint64_t> content_length) = 0;
  virtual std::expected<void, std::string> on_data(std::span<const char> chunk) = 0;
};

// Streams the body to `sink` with no limit of its own; returns the status.
std::expected<long, Failure> stream(const Request& request, StreamSink& sink);

}  // namespace kelvara::http
