// The HTTP client: one curl easy handle per call, redirects followed by our
// own loop so that every hop passes the safe-URL rule before a byte is sent.

#include "core/http.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <memory>
#include <utility>

#include "core/curl_library.h"
#include "core/url.h"

namespace kelvara::http {
namespace {

using Kind = Failure::Kind;

constexpr int kMaxRedirects = 10;

// The loaded library. perform() checks that it loaded before anything here
// uses it.
const CurlLibrary& curl() { return *curl_library(); }

struct EasyDeleter {
  void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

Failure failure(Kind kind, std::string text, std::optional<long> status = std::nullopt,
                std::string address = {}) {
  return Failure{kind, std::move(text), status, std::move(address)};
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// RFC 9110 token characters: what a method or a header name may hold.
bool is_token(std::string_view text) {
  static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kSpecials.find(c) != std::string_view::npos;
  });
}

std::string_view trim_header_space(std::string_view text) {
  static constexpr std::string_view kSpace = " \t\r\n";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// A size is believed only when it is a plain unsigned 64-bit decimal number
// (one leading '+' allowed) written in visible ASCII.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return std::nullopt;
  }
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

// Where the final reply's body goes. Each step gives a Failure to stop the
// transfer; none may throw (they run inside curl callbacks).
class BodyTarget {
 public:
  virtual ~BodyTarget() = default;
  virtual std::optional<Failure> start(std::optional<std::uint64_t> content_length) = 0;
  virtual std::optional<Failure> take(std::span<const char> chunk) = 0;
  virtual std::optional<Failure> finish() { return std::nullopt; }
};

class LimitedBody final : public BodyTarget {
 public:
  explicit LimitedBody(std::size_t limit) : limit_(limit) {}
  std::optional<Failure> start(std::optional<std::uint64_t>) override { return std::nullopt; }
  std::optional<Failure> take(std::span<const char> chunk) override {
    // A body that reaches the limit fails even when it would end right there.
    if (body_.size() + chunk.size() >= limit_) return too_large();
    body_.append(chunk.data(), chunk.size());
    return std::nullopt;
  }
  std::optional<Failure> finish() override {
    if (body_.size() >= limit_) return too_large();
    return std::nullopt;
  }
  std::string& body() { return body_; }

 private:
  Failure too_large() const {
    return failure(Kind::TooLarge,
                   "the response body is larger than request limit: " + std::to_string(limit_));
  }
  std::size_t limit_;
  std::string body_;
};

class DiscardedBody final : public BodyTarget {
 public:
  std::optional<Failure> start(std::optional<std::uint64_t>) override { return std::nullopt; }
  std::optional<Failure> take(std::span<const char>) override { return std::nullopt; }
};

class SinkBody final : public BodyTarget {
 public:
  explicit SinkBody(StreamSink& sink) : sink_(sink) {}
  std::optional<Failure> start(std::optional<std::uint64_t> content_length) override {
    return guarded([&] { return sink_.on_start(content_length); });
  }
  std::optional<Failure> take(std::span<const char> chunk) override {
    return guarded([&] { return sink_.on_data(chunk); });
  }

 private:
  template <class Step>
  static std::optional<Failure> guarded(Step step) {
    try {
      auto outcome = step();
      if (!outcome) return failure(Kind::Aborted, std::move(outcome.error()));
      return std::nullopt;
    } catch (const std::exception& error) {
      return failure(Kind::Aborted, error.what());
    } catch (...) {
      return failure(Kind::Aborted, "the stream sink failed");
    }
  }
  StreamSink& sink_;
};

// What one request/reply exchange (one hop) left behind.
struct Exchange {
  CURL* handle = nullptr;
  BodyTarget* target = nullptr;
  long status = 0;
  std::optional<std::string> location;
  std::optional<std::string> content_length;
  bool final_head = false;         // a non-redirect reply head below 400 was passed on
  bool redirect = false;           // the reply asks us to go elsewhere
  std::optional<Failure> failure;  // set by the callback that stopped the transfer
  bool out_of_memory = false;      // a callback could not even build its failure
};

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Returns false to stop the transfer.
bool on_head_complete(Exchange& exchange) {
  long status = 0;
  curl().easy_getinfo(exchange.handle, CURLINFO_RESPONSE_CODE, &status);
  exchange.status = status;
  if (status < 200) {  // an interim reply such as 100 Continue; the real one follows
    exchange.location.reset();
    exchange.content_length.reset();
    return true;
  }
  if (is_redirect_status(status) && exchange.location) {
    exchange.redirect = true;  // its body is of no use; the loop follows the address
    return false;
  }
  if (status >= 400) {
    exchange.failure = failure(Kind::Status, "http status: " + std::to_string(status), status);
    return false;
  }
  exchange.final_head = true;
  std::optional<std::uint64_t> length;
  if (exchange.content_length) length = parse_content_length(*exchange.content_length);
  exchange.failure = exchange.target->start(length);
  return !exchange.failure;
}

void on_header_line(Exchange& exchange, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    exchange.location.reset();
    exchange.content_length.reset();
    return;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  auto name = trim_header_space(line.substr(0, colon));
  auto value = trim_header_space(line.substr(colon + 1));
  if (equals_ignoring_case(name, "location") && !exchange.location) {
    exchange.location.emplace(value);
  } else if (equals_ignoring_case(name, "content-length") && !exchange.content_length) {
    exchange.content_length.emplace(value);
  }
}

size_t header_callback(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  if (exchange.final_head) return length;  // trailers of a chunked body
  try {
    std::string_view line(data, length);
    if (trim_header_space(line).empty()) return on_head_complete(exchange) ? length : 0;
    on_header_line(exchange, line);
    return length;
  } catch (...) {
    exchange.out_of_memory = true;
    return 0;
  }
}

size_t write_callback(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  if (!exchange.final_head) return length;
  try {
    exchange.failure = exchange.target->take(std::span<const char>(data, length));
  } catch (...) {
    exchange.out_of_memory = true;
    return 0;
  }
  return exchange.failure ? 0 : length;
}

// The parts of a request that redirects may change.
struct Hop {
  std::string address;  // serialized and checked
  std::string method;
  std::optional<std::string> body;
  std::string content_type;
  std::vector<Header> headers;
};

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const Header& header) { return equals_ignoring_case(header.name, name); });
}

std::optional<Failure> check_request(const Request& request) {
  if (!is_token(request.method)) {
    return failure(Kind::BadRequest, "invalid HTTP method");
  }
  for (const Header& header : request.headers) {
    if (!is_token(header.name)) return failure(Kind::BadRequest, "invalid HTTP header name");
    // The value is left out of the text: it may be a token.
    if (has_control_character(header.value)) {
      return failure(Kind::BadRequest, "invalid HTTP header value for " + header.name);
    }
  }
  if (has_control_character(request.content_type)) {
    return failure(Kind::BadRequest, "invalid HTTP header value for Content-Type");
  }
  return std::nullopt;
}

HeaderList build_header_list(const Hop& hop) {
  std::vector<std::string> lines;
  for (const Header& header : hop.headers) {
    // "Name:" would make curl drop the header; "Name;" sends it empty.
    lines.push_back(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  if (!has_header(hop.headers, "Content-Type")) {
    // An empty entry stops curl's own form content type on a POST.
    bool typed = hop.body && !hop.content_type.empty();
    lines.push_back("Content-Type:" + (typed ? " " + hop.content_type : std::string()));
  }
  lines.push_back("Expect:");  // no 100-continue round trip before a large body
  curl_slist* list = nullptr;
  for (const std::string& line : lines) {
    curl_slist* grown = curl().slist_append(list, line.c_str());
    if (grown == nullptr) {
      curl().slist_free_all(list);
      return nullptr;
    }
    list = grown;
  }
  return HeaderList(list);
}

void set_method(CURL* handle, const Hop& hop) {
  if (hop.method == "HEAD" && !hop.body) {
    curl().easy_setopt(handle, CURLOPT_NOBODY, 1L);
    return;
  }
  if (hop.method == "GET" && !hop.body) {
    curl().easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (hop.method == "POST" || hop.body) {
    // The hop outlives the transfer, so curl may read the body in place.
    const char* body = hop.body ? hop.body->data() : "";
    const auto size = static_cast<curl_off_t>(hop.body ? hop.body->size() : 0);
    curl().easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, size);
    curl().easy_setopt(handle, CURLOPT_POSTFIELDS, body);
  }
  if (hop.method != "POST") curl().easy_setopt(handle, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
}

std::string curl_text(CURLcode code) { return curl().easy_strerror(code); }

// Sends one request and reads its reply head, passing the body of a final
// reply to the target. Returns the exchange (a redirect is not a failure).
std::expected<Exchange, Failure> exchange_once(CURL* handle, const Hop& hop, const Request& request,
                                               BodyTarget& target) {
  HeaderList headers = build_header_list(hop);
  if (!headers) return std::unexpected(failure(Kind::Transport, "out of memory", {}, hop.address));
  Exchange exchange;
  exchange.handle = handle;
  exchange.target = &target;

  curl().easy_reset(handle);
  curl().easy_setopt(handle, CURLOPT_URL, hop.address.c_str());
  curl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(handle, CURLOPT_VERBOSE, 0L);
  curl().easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT,
                     std::max<long>(1, static_cast<long>(request.connect_timeout.count())));
  curl().easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl().easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                     std::max<long>(1, static_cast<long>(request.stall_timeout.count())));
  curl().easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl().easy_setopt(handle, CURLOPT_HEADERFUNCTION, header_callback);
  curl().easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
  curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_callback);
  curl().easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
  set_method(handle, hop);

  CURLcode code = curl().easy_perform(handle);
  std::optional<long> status;
  if (exchange.status >= 200) status = exchange.status;
  if (exchange.out_of_memory) {
    exchange.failure = failure(Kind::Transport, "out of memory while reading the reply", status);
  }
  if (exchange.failure) {
    exchange.failure->status = status;
    exchange.failure->url = hop.address;
    return std::unexpected(std::move(*exchange.failure));
  }
  if (exchange.redirect) return exchange;
  if (code != CURLE_OK) {
    std::string what = exchange.final_head ? "error reading response body for url ("
                                           : "error sending request for url (";
    return std::unexpected(failure(Kind::Transport, what + hop.address + "): " + curl_text(code),
                                   status, hop.address));
  }
  if (auto finished = target.finish()) {
    finished->status = status;
    finished->url = hop.address;
    return std::unexpected(std::move(*finished));
  }
  return exchange;
}

bool same_origin(const url::Url& a, const url::Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// Browsers' rule: 303 makes anything but HEAD a GET, 301 and 302 only a POST;
// a request that becomes a GET loses its body.
void apply_redirect_method(Hop& hop, long status) {
  bool to_get = (status == 303 && hop.method != "GET" && hop.method != "HEAD") ||
                ((status == 301 || status == 302) && hop.method == "POST");
  if (!to_get) return;
  hop.method = "GET";
  hop.body.reset();
  hop.content_type.clear();
  std::erase_if(hop.headers, [](const Header& header) {
    return equals_ignoring_case(header.name, "Content-Type") ||
           equals_ignoring_case(header.name, "Content-Length");
  });
}

void drop_authorization(Hop& hop) {
  std::erase_if(hop.headers, [](const Header& header) {
    return equals_ignoring_case(header.name, "Authorization");
  });
}

struct Outcome {
  long status = 0;
  std::string url;
};

std::expected<Outcome, Failure> perform(const Request& request, BodyTarget& target) {
  if (auto refused = check_request(request)) return std::unexpected(std::move(*refused));
  if (const auto& library = curl_library(); !library) {
    return std::unexpected(failure(Kind::Transport, library.error()));
  }
  EasyHandle handle(curl().easy_init());
  if (!handle) return std::unexpected(failure(Kind::Transport, "could not start an HTTP handle"));

  Hop hop{{}, request.method, request.body, request.content_type, request.headers};
  std::string next_address = request.url;
  std::optional<url::Url> current;
  for (int redirects = 0;; ++redirects) {
    auto checked = checked_url(next_address);
    if (!checked) {
      return std::unexpected(failure(Kind::UnsafeHop, checked.error().display(), std::nullopt,
                                     current ? hop.address : std::string()));
    }
    auto parsed = url::parse(*checked);
    if (!parsed) {
      return std::unexpected(failure(Kind::UnsafeHop, "unsafe update URL: " + next_address));
    }
    if (current && !same_origin(*current, *parsed)) drop_authorization(hop);
    current = std::move(parsed);
    hop.address = std::move(*checked);

    auto exchange = exchange_once(handle.get(), hop, request, target);
    if (!exchange) return std::unexpected(std::move(exchange.error()));
    if (!exchange->redirect) return Outcome{exchange->status, hop.address};

    const std::string prefix = "error following redirect for url (" + hop.address + "): ";
    auto redirect_failure = [&](std::string why) {
      return std::unexpected(failure(Kind::Transport, prefix + why, std::nullopt, hop.address));
    };
    if (redirects == kMaxRedirects) return redirect_failure("too many redirects");
    auto target_url = url::parse(*exchange->location, &*current);
    if (!target_url) return redirect_failure("invalid redirect address");
    if (target_url->scheme != "http" && target_url->scheme != "https") {
      return redirect_failure("redirect to unsupported scheme " + target_url->scheme);
    }
    // A fragment is never sent to a server, so it cannot make a hop unsafe;
    // the safe-URL rule refuses any, so it goes before the hop is checked.
    target_url->fragment.reset();
    apply_redirect_method(hop, exchange->status);
    next_address = target_url->href();
  }
}

}  // namespace

std::expected<Response, Failure> fetch(const Request& request, std::size_t body_limit) {
  LimitedBody body(body_limit);
  auto outcome = perform(request, body);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return Response{outcome->status, std::move(body.body()), std::move(outcome->url)};
}

std::expected<long, Failure> send(const Request& request) {
  DiscardedBody body;
  auto outcome = perform(request, body);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return outcome->status;
}

std::expected<long, Failure> stream(const Request& request, StreamSink& sink) {
  SinkBody body(sink);
  auto outcome = perform(request, body);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return outcome->status;
}

}  // namespace kelvara::http
