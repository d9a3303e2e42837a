// Parser behaviour the shared conformance data does not reach: raw bytes that
// are not UTF-8, numbers far beyond their range, and very long input.

#include <chrono>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/url.h"
#include "tests/support/thread_cpu_time.h"

namespace kelvara::url {
namespace {

TEST(UrlParser, BytesThatAreNotUtf8) {
  const struct {
    std::string_view input;
    std::optional<std::string_view> href;  // nullopt: refused
  } cases[] = {
      {"http://h/\xFF", "http://h/%EF%BF%BD"},
      {"http://h/?\xC3", "http://h/?%EF%BF%BD"},
      {"http://h/#\xE2\x82", "http://h/#%EF%BF%BD"},
      {"http://h/\xED\xA0\x80", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // encoded surrogate
      {"sc:\xF0\x9F\x98", "sc:%EF%BF%BD"},
      {"sc://\xFF/", "sc://%EF%BF%BD/"},
      {"http://\xFF/", std::nullopt},  // U+FFFD is no part of a domain
      {"http://%FF/", std::nullopt},   // nor is a decoded byte that is not UTF-8
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(test.input)));
    const std::optional<Url> url = parse(test.input);
    ASSERT_EQ(url.has_value(), test.href.has_value());
    if (url) {
      EXPECT_EQ(url->href(), *test.href);
    }
  }
}

TEST(UrlParser, NumbersBeyondTheirRange) {
  for (std::string_view input :
       {"http://4294967296/", "http://0x100000000/", "http://99999999999999999999999999/",
        "http://1.2.3.99999999999999999999/", "http://1.256.3.4/", "http://h:65536/",
        "http://h:99999999999999999999/", "http://[1:2:3:4:5:6:7:10000]/"}) {
    SCOPED_TRACE(std::string(input));
    EXPECT_FALSE(parse(input));
  }
  const std::optional<Url> max = parse("http://0xffffffff:000000000000065535/");
  ASSERT_TRUE(max);
  EXPECT_EQ(max->href(), "http://255.255.255.255:65535/");
}

// Linear work: a megabyte of dot segments and of user info parses at once.
TEST(UrlParser, LongInputParsesQuickly) {
  std::string dots = "http://h";
  for (int i = 0; i < 300000; ++i) dots += "/..";
  std::string at_signs = "http://" + std::string(1 << 20, '@') + "h/";
  const auto start = kelvara::testing::thread_cpu_time();
  const std::optional<Url> up = parse(dots);
  const std::optional<Url> users = parse(at_signs);
  const auto elapsed = kelvara::testing::thread_cpu_time() - start;
  ASSERT_TRUE(up);
  EXPECT_EQ(up->href(), "http://h/");
  ASSERT_TRUE(users);
  EXPECT_EQ(users->host, "h");
  EXPECT_LT(elapsed, std::chrono::seconds(2));
}

}  // namespace
}  // namespace kelvara::url
