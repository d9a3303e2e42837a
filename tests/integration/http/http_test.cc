// The HTTP client against a scripted peer on 127.0.0.1 (server.py).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/http.h"
#include "tests/support/test_server.h"

namespace kelvara::http {
namespace {

using Kind = Failure::Kind;
using nlohmann::json;

// One peer serves the whole suite (each start costs a Python start-up), a
// second one only the tests that need another host; every test begins with an
// empty request log.
class HttpTest : public ::testing::Test {
 protected:
  // Starts the shared home peer once per suite. other_ starts lazily in other_peer, and both are
  // shut down here when their unique_ptrs reset.
  static void SetUpTestSuite() { home_ = start_peer(); }
  static void TearDownTestSuite() {
    home_.reset();
    other_.reset();
  }
  // Reading the log clears what the peer has collected, so each test sees only its own requests;
  // the returned lines are discarded.
  void SetUp() override { requests_seen(); }

  static std::unique_ptr<testing::TestServer> start_peer() {
    return std::make_unique<testing::TestServer>(
        std::vector<std::string>{KELVARA_PYTHON, HTTP_TEST_SERVER});
  }

  static const testing::TestServer& other_peer() {
    // The lazy start keeps the second Python start-up out of tests that never leave the home host.
    if (!other_) other_ = start_peer();
    return *other_;
  }

  static std::string at(const std::string& path) { return home_->base_url() + path; }

  static Request get(const std::string& path) {
    Request request;
    request.url = at(path);
    return request;
  }

  // The requests the home peer received since the last look, as "METHOD path".
  static std::vector<std::string> requests_seen() {
    Request request;
    request.url = at("/log");
    // 1 << 20 bytes bounds the log body. A failed fetch records a test failure and yields an empty
    // list.
    auto log = fetch(request, 1 << 20);
    EXPECT_TRUE(log.has_value());
    std::vector<std::string> lines;
    if (!log) return lines;
    // Each log entry is a JSON object with method and path, joined as e.g. "GET /echo" so tests
    // can compare against literal strings.
    for (const json& entry : json::parse(log->body)) {
      lines.push_back(entry["method"].get<std::string>() + " " + entry["path"].get<std::string>());
    }
    return lines;
  }

  // The request as the peer's /echo route saw it.
  static json echoed(const std::expected<Response, Failure>& reply) {
    EXPECT_TRUE(reply.has_value()) << reply.error().text;
    // On failure the expectation above fails and a null json is returned, so the caller's field
    // lookups compare against null instead of reading a missing reply.
    return reply ? json::parse(reply->body) : json();
  }

  static std::optional<std::string> header_of(const json& echo, std::string_view name) {
    // The echo lists headers as [name, value] pairs. Names are compared without regard to case, as
    // HTTP header names are, so "content-type" matches "Content-Type".
    for (const json& pair : echo["headers"]) {
      std::string key = pair[0];
      if (key.size() == name.size() &&
          std::equal(key.begin(), key.end(), name.begin(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return pair[1].get<std::string>();
      }
    }
    return std::nullopt;
  }

  static inline std::unique_ptr<testing::TestServer> home_;
  static inline std::unique_ptr<testing::TestServer> other_;
};

// A port on 127.0.0.1 that nothing listens on.
int closed_port() {
  // Binding to port 0 lets the kernel pick a free loopback port. getsockname reads the port back,
  // and closing the socket leaves it with no listener.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST_F(HttpTest, BodyLimitAcceptsOneByteLessThanTheLimit) {
  struct Case {
    std::size_t size;
    std::size_t limit;
    bool accepted;
  };
  // A body is refused as soon as its size equals the limit. For example, 100 bytes under a limit
  // of 100 fails with TooLarge, while 99 passes.
  const Case cases[] = {
      {99, 100, true},
      {100, 100, false},
      {150, 100, false},
      {0, 1, true},
      {(1 << 20) - 1, 1 << 20, true},
      {1 << 20, 1 << 20, false},
      {3 << 20, 1 << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes under a limit of " + std::to_string(c.limit));
    auto reply = fetch(get("/bytes/" + std::to_string(c.size)), c.limit);
    if (c.accepted) {
      ASSERT_TRUE(reply.has_value()) << reply.error().text;
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, std::string(c.size, 'x'));
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().kind, Kind::TooLarge);
      EXPECT_EQ(reply.error().text,
                "the response body is larger than request limit: " + std::to_string(c.limit));
    }
  }
}

TEST_F(HttpTest, BodyLimitHoldsWithoutContentLength) {
  // Without Content-Length the limit must be applied to bytes as they arrive. 4999 fits under
  // 5000, while 50 chunks of 100 bytes make exactly 5000 and fail.
  EXPECT_TRUE(fetch(get("/bytes/4999?length=none"), 5000).has_value());
  auto reply = fetch(get("/chunked/50/100"), 5000);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, Kind::TooLarge);
}

// A caller that must know where the redirects ended learns it on failure too.
TEST_F(HttpTest, FailureNamesTheLastAddress) {
  // The redirect succeeds and the final 200 reply is too large, so the failure still carries that
  // status and the address after the redirect.
  auto too_large = fetch(get("/redirect?to=/bytes/50"), 10);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().kind, Kind::TooLarge);
  EXPECT_EQ(too_large.error().status, 200);
  EXPECT_EQ(too_large.error().url, at("/bytes/50"));

  // send fails on a 404 as well, and names the redirect target instead of the first URL.
  auto missing = send(get("/redirect?to=/status/404"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().url, at("/status/404"));
}

TEST_F(HttpTest, ErrorStatusesFailWithTheirNumber) {
  for (int status : {400, 403, 404, 500}) {
    SCOPED_TRACE(status);
    const std::string expected = "http status: " + std::to_string(status);
    auto fetched = fetch(get("/status/" + std::to_string(status)), 1000);
    ASSERT_FALSE(fetched.has_value());
    EXPECT_EQ(fetched.error().kind, Kind::Status);
    EXPECT_EQ(fetched.error().text, expected);
    EXPECT_EQ(fetched.error().status, status);

    auto sent = send(get("/status/" + std::to_string(status)));
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().text, expected);
    EXPECT_EQ(sent.error().status, status);
  }
  // send returns only the status on success; 204 is not treated as an error despite having no
  // body.
  auto no_content = send(get("/status/204"));
  ASSERT_TRUE(no_content.has_value()) << no_content.error().text;
  EXPECT_EQ(*no_content, 204);
}

TEST_F(HttpTest, FollowsTenRedirectsButNotEleven) {
  // /chain/N redirects to /chain/N-1 until /chain/0 answers "end", so ten hops succeed and the
  // final URL is /chain/0.
  auto ten = fetch(get("/chain/10"), 1000);
  ASSERT_TRUE(ten.has_value()) << ten.error().text;
  EXPECT_EQ(ten->body, "end");
  EXPECT_EQ(ten->url, at("/chain/0"));

  auto eleven = fetch(get("/chain/11"), 1000);
  ASSERT_FALSE(eleven.has_value());
  // Exceeding the hop limit is a Transport failure with no status, since no final reply was taken.
  EXPECT_EQ(eleven.error().kind, Kind::Transport);
  EXPECT_NE(eleven.error().text.find("too many redirects"), std::string::npos)
      << eleven.error().text;
  EXPECT_EQ(eleven.error().status, std::nullopt);
  // Eleven redirects were received; the twelfth address was never asked for.
  auto seen = requests_seen();
  // /chain/0 was requested once, by the ten-hop chain. /chain/1 was hit by both chains, so the
  // eleven-hop chain received the redirect from /chain/1 and then stopped.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "GET /chain/0"), 1);  // from the chain of 10
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "GET /chain/1"), 2);
}

TEST_F(HttpTest, RedirectToAnUnusableAddressFails) {
  // Each Location uses a scheme other than http or cannot be parsed, and each must fail as
  // Transport.
  for (const char* location :
       {"ftp://127.0.0.1/file", "file:///etc/passwd", "data:,x", "http://[::1", "http://"}) {
    SCOPED_TRACE(location);
    auto reply = fetch(get(std::string("/redirect?to=") + location), 1000);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, Kind::Transport);
    EXPECT_EQ(reply.error().status, std::nullopt);  // no final reply was received
  }
}

TEST_F(HttpTest, UnsafeHopIsRefusedBeforeAnythingIsSent) {
  const std::string refused = "http://localhost:" + std::to_string(home_->port()) + "/refused";
  auto redirected = fetch(get("/redirect?to=" + refused), 1000);
  ASSERT_FALSE(redirected.has_value());
  EXPECT_EQ(redirected.error().kind, Kind::UnsafeHop);
  EXPECT_EQ(redirected.error().text, "unsafe update URL: " + refused);

  Request first;
  first.url = "http://localhost:" + std::to_string(home_->port()) + "/first";
  auto direct = send(first);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().kind, Kind::UnsafeHop);
  EXPECT_EQ(direct.error().text, "unsafe update URL: " + first.url);

  // A fragment on the first address is refused as UnsafeHop, unlike a fragment on a redirect
  // target.
  Request with_fragment = get("/echo#part");
  EXPECT_EQ(send(with_fragment).error().kind, Kind::UnsafeHop);

  // Only the redirect request reached the peer. The refused hop, the direct localhost request and
  // the request with a fragment were all stopped before sending.
  EXPECT_EQ(requests_seen(), std::vector<std::string>{"GET /redirect?to=" + refused});
}

// A fragment never reaches a server, so a redirect that names one is followed
// (without it); only the first address must carry none.
TEST_F(HttpTest, RedirectTargetLosesItsFragment) {
  // "%23" is the '#' of the Location header the peer sends back.
  for (const std::string& location :
       {std::string("/echo%23part"), std::string("/echo%23"), at("/echo") + "%23a%23b"}) {
    SCOPED_TRACE(location);
    // Each form must reach /echo with the fragment removed: a named fragment, an empty one after a
    // bare '#', and an absolute URL with two '#', where everything from the first one on is
    // dropped.
    auto reply = fetch(get("/redirect?to=" + location), 1 << 16);
    EXPECT_EQ(echoed(reply)["path"], "/echo");
    if (reply) {
      EXPECT_EQ(reply->url, at("/echo"));
    }
    EXPECT_EQ(requests_seen(),
              (std::vector<std::string>{"GET /redirect?to=" + location, "GET /echo"}));
  }
}

TEST_F(HttpTest, AuthorizationStaysOnTheSameHostOnly) {
  // Takes the request by value and adds the token plus a harmless header, showing that only
  // Authorization is dropped across hosts.
  auto with_token = [](Request request) {
    request.headers = {{"Authorization", "Bearer secret"}, {"X-Kept", "yes"}};
    return request;
  };

  json same = echoed(fetch(with_token(get("/redirect?to=/echo")), 1 << 16));
  EXPECT_EQ(header_of(same, "Authorization"), "Bearer secret");

  // Another port is another host; the token must not follow, and a later
  // redirect back home does not bring it back.
  const std::string back_home = at("/echo");
  // Goes home, then to the other peer, then home again. The hop to the other port removes the
  // token, and it stays removed on the way back.
  const std::string via_other = other_peer().base_url() + "/redirect?to=" + back_home;
  for (const std::string& path :
       {"/redirect?to=" + other_peer().base_url() + "/echo", "/redirect?to=" + via_other}) {
    SCOPED_TRACE(path);
    json echo = echoed(fetch(with_token(get(path)), 1 << 16));
    EXPECT_EQ(header_of(echo, "Authorization"), std::nullopt);
    EXPECT_EQ(header_of(echo, "X-Kept"), "yes");
  }
}

TEST_F(HttpTest, RedirectStatusDecidesMethodAndBody) {
  struct Case {
    int code;
    const char* method;
    const char* expected_method;
    bool body_kept;
  };
  // 301 and 302 turn POST into GET and drop the body, while 302 keeps PATCH with its body. 303
  // turns every method into GET. 307 and 308 keep both method and body. Content-Type travels with
  // the body.
  const Case cases[] = {
      {301, "POST", "GET", false},   {302, "POST", "GET", false},   {303, "POST", "GET", false},
      {303, "PATCH", "GET", false},  {302, "PATCH", "PATCH", true}, {307, "POST", "POST", true},
      {308, "PATCH", "PATCH", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.method);
    Request request = get("/redirect?to=/echo&code=" + std::to_string(c.code));
    request.method = c.method;
    request.body = "{\n  \"a\": 1\n}";
    request.content_type = "application/json; charset=utf-8";
    json echo = echoed(fetch(request, 1 << 16));
    EXPECT_EQ(echo["method"], c.expected_method);
    // When the body is dropped, the echo shows an empty body and no Content-Type header.
    EXPECT_EQ(echo["body"], c.body_kept ? *request.body : "");
    EXPECT_EQ(header_of(echo, "Content-Type"),
              c.body_kept ? std::optional<std::string>(request.content_type) : std::nullopt);
  }
}

TEST_F(HttpTest, SendsWhatTheRequestSaysAndNothingElse) {
  Request request = get("/echo");
  request.method = "PATCH";
  // Large enough for curl to think of Expect; a NUL must not cut it short.
  request.body = std::string(5000, 'b') + std::string("\0end", 4);
  request.content_type = "application/json; charset=utf-8";
  // An empty header value must still be sent as an empty header, not dropped.
  request.headers = {{"X-Empty", ""}};
  json echo = echoed(fetch(request, 1 << 16));
  EXPECT_EQ(echo["method"], "PATCH");
  EXPECT_EQ(echo["body"], *request.body);
  EXPECT_EQ(header_of(echo, "Content-Type"), request.content_type);
  EXPECT_EQ(header_of(echo, "X-Empty"), "");
  // Only the headers asked for are sent; neither Accept-Encoding nor Expect may be added.
  EXPECT_EQ(header_of(echo, "Accept-Encoding"), std::nullopt);
  EXPECT_EQ(header_of(echo, "Expect"), std::nullopt);

  Request bare = get("/echo");
  bare.method = "POST";
  json empty_post = echoed(fetch(bare, 1 << 16));
  EXPECT_EQ(empty_post["method"], "POST");
  // A POST with neither body nor content_type carries no Content-Type at all.
  EXPECT_EQ(header_of(empty_post, "Content-Type"), std::nullopt);
}

TEST_F(HttpTest, ControlCharactersInHeadersAreNeverSent) {
  // Each entry has a CR, LF, NUL, tab or DEL in its value, or a name that is empty or holds a
  // space or line break. Every one must be refused before a request goes out.
  const std::vector<Header> refused = {
      {"Authorization", "Bearer a\r\nX-Injected: 1"},
      {"Authorization", "Bearer a\nb"},
      {"X-Token", std::string("a\0b", 3)},
      {"X-Token", "tab\there"},
      {"X-Token", "del\x7f"},
      {"X-Bad\r\nName", "v"},
      {"X Bad", "v"},
      {"", "v"},
  };
  for (const Header& header : refused) {
    SCOPED_TRACE(header.name + ": " + header.value);
    Request request = get("/echo");
    request.headers = {header};
    auto reply = fetch(request, 1000);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, Kind::BadRequest);
    EXPECT_EQ(reply.error().text.find("Bearer"), std::string::npos);  // the secret stays out
  }
  // BadRequest is decided on the client side, so the peer logged none of the refused attempts.
  EXPECT_TRUE(requests_seen().empty());
}

// Counts calls and keeps the streamed bytes. refuse_start fails on_start, and a nonzero
// refuse_after fails on_data once that many bytes have arrived.
class RecordingSink : public StreamSink {
 public:
  std::expected<void, std::string> on_start(std::optional<std::uint64_t> length) override {
    ++starts;
    announced = length;
    if (refuse_start) return std::unexpected(std::string("no room on disk"));
    return {};
  }
  std::expected<void, std::string> on_data(std::span<const char> chunk) override {
    // Every chunk must come after exactly one on_start call.
    EXPECT_EQ(starts, 1);
    ++chunks;
    data.append(chunk.data(), chunk.size());
    // A refuse_after of 0 turns the check off; 1 makes the first chunk fail.
    if (refuse_after && data.size() >= refuse_after) {
      return std::unexpected(std::string("Артефакт превышает допустимый размер"));
    }
    return {};
  }

  int starts = 0;
  int chunks = 0;
  std::optional<std::uint64_t> announced;
  std::string data;
  bool refuse_start = false;
  std::size_t refuse_after = 0;
};

TEST_F(HttpTest, StreamPassesTheBodyAndItsAnnouncedLength) {
  struct Case {
    std::string path;
    std::optional<std::uint64_t> announced;
    std::size_t size;
  };
  // announced is the final reply's Content-Length, or nullopt when it has none. The query value
  // +4096 must still be reported as 4096.
  const Case cases[] = {
      {"/bytes/300000", 300000, 300000},
      {"/bytes/0", 0, 0},
      {"/bytes/4096?length=%2B4096", 4096, 4096},
      {"/bytes/700?length=none", std::nullopt, 700},
      {"/chunked/20/1000", std::nullopt, 20000},
      {"/chain/2", 3, 3},  // the redirects' own heads are not reported
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RecordingSink sink;
    auto status = stream(get(c.path), sink);
    ASSERT_TRUE(status.has_value()) << status.error().text;
    EXPECT_EQ(*status, 200);
    EXPECT_EQ(sink.starts, 1);
    EXPECT_EQ(sink.announced, c.announced);
    EXPECT_EQ(sink.data.size(), c.size);
  }
  RecordingSink chunked;
  ASSERT_TRUE(stream(get("/chunked/5/10"), chunked).has_value());
  // /chunked/5/10 sends five chunks of ten bytes, first a's, then b's and so on, so the order of
  // delivery is checked along with the size.
  EXPECT_EQ(chunked.data, "aaaaaaaaaabbbbbbbbbbccccccccccddddddddddeeeeeeeeee");
}

TEST_F(HttpTest, SinkRefusalAbortsTheTransfer) {
  RecordingSink at_start;
  at_start.refuse_start = true;
  // A refusal in on_start becomes an Aborted failure with the sink's own text, and no data is
  // passed on.
  auto refused = stream(get("/bytes/1000"), at_start);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Kind::Aborted);
  EXPECT_EQ(refused.error().text, "no room on disk");
  EXPECT_TRUE(at_start.data.empty());

  RecordingSink midway;
  // Refusing at the first byte must stop the 200-chunk body after a single chunk.
  midway.refuse_after = 1;
  auto aborted = stream(get("/chunked/200/1000"), midway);
  ASSERT_FALSE(aborted.has_value());
  EXPECT_EQ(aborted.error().kind, Kind::Aborted);
  EXPECT_EQ(aborted.error().text, "Артефакт превышает допустимый размер");
  EXPECT_EQ(midway.chunks, 1);

  RecordingSink on_error;
  // An error status fails before the sink is started, so on_start is never called for a 404.
  auto status = stream(get("/status/404"), on_error);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().text, "http status: 404");
  EXPECT_EQ(on_error.starts, 0);
}

class ThrowingSink : public StreamSink {
 public:
  std::expected<void, std::string> on_start(std::optional<std::uint64_t>) override { return {}; }
  std::expected<void, std::string> on_data(std::span<const char>) override {
    // Throws from inside the transfer callback; the test expects it back as an Aborted failure
    // carrying its message.
    throw std::runtime_error("sink blew up");
  }
};

TEST_F(HttpTest, SinkExceptionStaysOnOurSideOfCurl) {
  ThrowingSink sink;
  auto status = stream(get("/bytes/10"), sink);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().kind, Kind::Aborted);
  EXPECT_EQ(status.error().text, "sink blew up");
}

TEST_F(HttpTest, StalledTransferTimesOut) {
  Request request = get("/stall");
  // A one-second stall limit against a route that sends its reply and then no body. The 10 s bound
  // shows that this limit, and not a longer one, ended the call.
  request.stall_timeout = std::chrono::seconds(1);
  const auto started = std::chrono::steady_clock::now();
  auto reply = fetch(request, 1 << 20);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, Kind::Transport);
  EXPECT_EQ(reply.error().text,
            "error reading response body for url (" + at("/stall") + "): Timeout was reached");
  EXPECT_EQ(reply.error().status, 200);  // the reply came; its body did not
  EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST_F(HttpTest, ConcurrentCallsEachGetTheirOwnReply) {
  // Each thread writes only its own slot, so the vector needs no lock. Sizes are all different, so
  // a swapped reply shows as a wrong size.
  std::vector<std::size_t> sizes(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    threads.emplace_back([&sizes, i] {
      auto reply = fetch(get("/bytes/" + std::to_string(1000 * (i + 1))), 1 << 20);
      sizes[i] = reply ? reply->body.size() : 0;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], 1000 * (i + 1));
}

TEST(HttpConnectTest, RefusedConnectionNamesTheAddress) {
  // Nothing listens on the closed_port port, so the connection is refused before any status
  // exists.
  const std::string address = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  Request request;
  request.url = address;
  auto reply = fetch(request, 1000);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, Kind::Transport);
  EXPECT_EQ(reply.error().text,
            "error sending request for url (" + address + "): Couldn't connect to server");
  EXPECT_FALSE(reply.error().status.has_value());
}

}  // namespace
}  // namespace kelvara::http
