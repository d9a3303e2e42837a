// The safe-URL rule: https anywhere, http only to ".lan" names and private or
// loopback addresses, never user info or a fragment.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/url.h"

namespace kelvara {
namespace {

struct RuleCase {
  std::string_view address;
  bool accepted;
};

TEST(SafeUrl, AcceptsOnlyWhatTheRuleAllows) {
  const RuleCase cases[] = {
      {"https://example.com/a?b", true},
      {"https://example.com:8443/", true},
      {"https://x.y/#", false},
      {"https://x.y/#top", false},
      {"https://user@example.com/", false},
      {"https://:secret@example.com/", false},
      {"https://user:secret@example.com/", false},
      {"https://@example.com/", true},  // the parser drops an empty user info
      {"http://a@10.0.0.1/", false},
      {"http://router.lan/", true},
      {"http://router.lan:8080/x", true},
      {"HTTP://ROUTER.LAN/", true},
      {"http://lan/", false},
      {"http://x.lan./", false},
      {"http://x.lan.com/", false},
      {"http://xlan/", false},
      {"http://localhost/", false},
      {"http://localhost:8080/", false},
      {"http://127.0.0.1/", true},
      {"http://127.0.0.1:5000/", true},
      {"http://127.1.2.3/", true},
      {"http://127.1/", true},
      {"http://0x7f.1/", true},
      {"http://2130706433/", true},
      {"http://0177.0.0.1/", true},
      {"http://10.0.0.1/", true},
      {"http://10.255.255.255/", true},
      {"http://11.0.0.1/", false},
      {"http://172.15.0.1/", false},
      {"http://172.16.0.1/", true},
      {"http://172.31.255.255/", true},
      {"http://172.32.0.1/", false},
      {"http://192.168.1.20/", true},
      {"http://192.169.0.1/", false},
      {"http://0.0.0.0/", false},
      {"http://169.254.1.1/", false},
      {"http://100.64.0.1/", false},
      {"http://8.8.8.8/", false},
      {"http://example.com/", false},
      {"http://[::1]/", true},
      {"http://[0:0:0:0:0:0:0:1]:8000/", true},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://[fd00::1]/", false},
      {"http://[fe80::1]/", false},
      {"http://[::]/", false},
      {"http://10.0.0.1\\@evil.com/", true},
      {"ftp://example.com/", false},
      {"ftp://10.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"file://router.lan/x", false},
      {"data:text/plain,hi", false},
      {"ws://127.0.0.1/", false},
      {"wss://example.com/", false},
      {"not a url", false},
      {"", false},
      {"https://exa mple.com/", false},
      {"  https://example.com/  ", true},
  };
  for (const RuleCase& test : cases) {
    SCOPED_TRACE(std::string(test.address));
    EXPECT_EQ(check_safe_url(test.address).has_value(), test.accepted);
    EXPECT_EQ(checked_url(test.address).has_value(), test.accepted);
  }
}

// The address handed on is the one that was checked: a backslash ends the
// host of an http address, so the user-info lookalike stays in the path.
TEST(SafeUrl, CheckedUrlGivesTheSerializedAddress) {
  const struct {
    std::string_view address;
    std::string_view href;
  } cases[] = {
      {"http://10.0.0.1\\@evil.com/", "http://10.0.0.1/@evil.com/"},
      {" HTTPS://Example.COM:443/a/../b?q ", "https://example.com/b?q"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433:80/x", "http://127.0.0.1/x"},
      {"http://[0:0::1]:8080", "http://[::1]:8080/"},
      {"https://bücher.example/", "https://xn--bcher-kva.example/"},
      {"http://Router.LAN/p q", "http://router.lan/p%20q"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.address));
    const std::expected<std::string, LauncherError> href = checked_url(test.address);
    ASSERT_TRUE(href);
    EXPECT_EQ(*href, test.href);
  }
  const std::optional<url::Url> parsed = url::parse("http://10.0.0.1\\@evil.com/");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->host, "10.0.0.1");
}

TEST(SafeUrl, ErrorKeepsTheCallersTextExactly) {
  for (std::string_view address :
       {std::string_view("  http://example.com/  "), std::string_view("\thttps://a@b/\n"),
        std::string_view("https://x.y/#"), std::string_view("")}) {
    const std::expected<void, LauncherError> checked = check_safe_url(address);
    ASSERT_FALSE(checked);
    const auto* unsafe = std::get_if<UnsafeUrl>(&checked.error().value());
    ASSERT_NE(unsafe, nullptr);
    EXPECT_EQ(unsafe->address, address);
    EXPECT_EQ(checked.error().display(), "unsafe update URL: " + std::string(address));
    EXPECT_EQ(checked_url(address).error().display(), checked.error().display());
  }
}

TEST(SafeUrl, IsLocalIpTakesSerializedHosts) {
  const struct {
    std::string_view host;
    bool local;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.255.255.255", true},
      {"10.1.2.3", true},
      {"172.16.0.0", true},
      {"172.31.255.255", true},
      {"192.168.0.1", true},
      {"[::1]", true},
      {"::1", true},
      {"172.15.255.255", false},
      {"172.32.0.0", false},
      {"192.167.1.1", false},
      {"0.0.0.0", false},
      {"169.254.0.1", false},
      {"100.64.0.1", false},
      {"[::ffff:7f00:1]", false},
      {"[fd00::1]", false},
      {"[fe80::1]", false},
      {"localhost", false},
      {"router.lan", false},
      {"127.0.0.1.example", false},
      {"10.0.0", false},
      {"", false},
      {"[]", false},
      {"127.0.0.01", false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.host));
    EXPECT_EQ(is_local_ip(test.host), test.local);
  }
}

}  // namespace
}  // namespace kelvara
