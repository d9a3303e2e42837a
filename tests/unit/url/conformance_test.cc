// The parser against the web-platform-tests URL data: every case without a
// base (or with "about:blank") must parse or fail as recorded, with the
// recorded components.

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/url.h"

namespace kelvara::url {
namespace {

// The data holds lone UTF-16 surrogates, which a browser turns into U+FFFD
// before parsing; the JSON library refuses them, so they are replaced first.
std::string replace_lone_surrogates(const std::string& text) {
  auto surrogate_at = [&](std::size_t i, char first_low, char first_high) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    const char d = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 2])));
    const char k = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 3])));
    return d == 'D' && k >= first_low && k <= first_high;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    // A high surrogate followed at once by a low one is a valid pair and is kept as its 12
    // characters; i moves 11 here and 1 more in the loop.
    if (surrogate_at(i, '8', 'B')) {
      if (surrogate_at(i + 6, 'C', 'F')) {
        out.append(text, i, 12);
        i += 11;
      } else {
        out += "\\uFFFD";
        i += 5;
      }
      continue;
    }
    // A low surrogate reached here had no high surrogate before it, because valid pairs are taken
    // whole above.
    if (surrogate_at(i, 'C', 'F')) {
      out += "\\uFFFD";
      i += 5;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// When the file is missing, a failure is recorded and null JSON is returned, so the callers'
// is_array checks end the test.
nlohmann::json load(const std::string& name) {
  const std::string path = std::string(KELVARA_URL_TESTDATA_DIR) + "/" + name;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    ADD_FAILURE() << "missing URL test data: " << path;
    return nullptr;
  }
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

std::string origin_of(const Url& url) {
  if (url.scheme == "blob") {
    const std::optional<Url> inner = parse(url.path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return origin_of(*inner);
    return "null";
  }
  if (url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" || url.scheme == "wss" ||
      url.scheme == "ftp") {
    std::string origin = url.scheme + "://" + url.host.value_or("");
    if (url.port) origin += ":" + std::to_string(*url.port);
    return origin;
  }
  return "null";
}

// Absent and empty parts both give "", e.g. a query "a=1" gives "?a=1" and an empty query gives
// "".
std::string with_prefix(const char* prefix, const std::optional<std::string>& part) {
  return part && !part->empty() ? prefix + *part : "";
}

// Parses one urltestdata case and compares every component it records.
void expect_case(const nlohmann::json& test, const Url* base) {
  const std::string input = test["input"];
  SCOPED_TRACE("input: " + input);
  const std::optional<Url> url = parse(input, base);
  if (test.value("failure", false)) {
    // GoogleTest builds the message only when the check fails, that is when url holds a value, so
    // href() is never called on an empty url.
    EXPECT_FALSE(url) << "parsed as " << url->href();
    return;
  }
  if (!url) {
    ADD_FAILURE() << "failed to parse";
    return;
  }
  const std::string hostname = url->host.value_or("");
  const std::string port = url->port ? std::to_string(*url->port) : "";
  EXPECT_EQ(url->href(), test["href"]);
  EXPECT_EQ(url->scheme + ":", test["protocol"]);
  EXPECT_EQ(url->username, test["username"]);
  EXPECT_EQ(url->password, test["password"]);
  // host is the hostname with ":port" only when a port is set, e.g. "h" and 8080 give "h:8080".
  EXPECT_EQ(hostname + (port.empty() ? "" : ":" + port), test["host"]);
  EXPECT_EQ(hostname, test["hostname"]);
  EXPECT_EQ(port, test["port"]);
  EXPECT_EQ(url->path, test["pathname"]);
  EXPECT_EQ(with_prefix("?", url->query), test["search"]);
  EXPECT_EQ(with_prefix("#", url->fragment), test["hash"]);
  if (test.contains("origin")) {
    EXPECT_EQ(origin_of(*url), test["origin"]);
  }
}

// A null base means no base at all, while "about:blank" is parsed and passed as the base.
bool has_no_real_base(const nlohmann::json& test) {
  return test["base"].is_null() || test["base"] == "about:blank";
}

TEST(UrlConformance, UrlTestDataWithoutBase) {
  const nlohmann::json cases = load("urltestdata.json");
  ASSERT_TRUE(cases.is_array());
  const std::optional<Url> about_blank = parse("about:blank");
  ASSERT_TRUE(about_blank);
  int applicable = 0;
  for (const nlohmann::json& test : cases) {
    if (!test.is_object() || !has_no_real_base(test)) continue;
    ++applicable;
    expect_case(test, test["base"].is_null() ? nullptr : &*about_blank);
  }
  // A minimum count, so a data file that loads but holds far fewer cases fails instead of passing
  // with few checks.
  EXPECT_GT(applicable, 300);
}

// Relative references against a real base, as redirects are resolved.
TEST(UrlConformance, UrlTestDataWithBase) {
  const nlohmann::json cases = load("urltestdata.json");
  ASSERT_TRUE(cases.is_array());
  int resolved = 0;
  for (const nlohmann::json& test : cases) {
    if (!test.is_object() || has_no_real_base(test)) continue;
    const std::string base_text = test["base"];
    const std::optional<Url> base = parse(base_text);
    // Each real base must parse by itself; the first that does not ends the whole test.
    ASSERT_TRUE(base) << base_text;
    ++resolved;
    expect_case(test, &*base);
  }
  EXPECT_GT(resolved, 200);
}

// Each domain is tried as the host of an https address, as browsers do.
TEST(UrlConformance, ToAsciiDomains) {
  const nlohmann::json cases = load("toascii.json");
  ASSERT_TRUE(cases.is_array());
  int applicable = 0;
  for (const nlohmann::json& test : cases) {
    if (!test.is_object()) continue;
    ++applicable;
    const std::string input = test["input"];
    SCOPED_TRACE("domain: " + input);
    // The fixed "/x" path lets the checks below confirm that the host ends where the domain ends.
    const std::optional<Url> url = parse("https://" + input + "/x");
    // A null output means the domain must be refused.
    if (test["output"].is_null()) {
      EXPECT_FALSE(url) << "parsed as " << url->href();
      continue;
    }
    const std::string output = test["output"];
    if (!url) {
      ADD_FAILURE() << "failed to parse";
      continue;
    }
    EXPECT_EQ(url->host, output);
    EXPECT_EQ(url->path, "/x");
    EXPECT_EQ(url->href(), "https://" + output + "/x");
  }
  EXPECT_GT(applicable, 30);
}

// CTest runs each test in its own process, so the count is taken afresh.
TEST(UrlConformance, ReportsCaseCount) {
  const nlohmann::json url_cases = load("urltestdata.json");
  const nlohmann::json toascii_cases = load("toascii.json");
  ASSERT_TRUE(url_cases.is_array() && toascii_cases.is_array());
  int url_count = 0;
  for (const nlohmann::json& test : url_cases) {
    // The same filter as UrlTestDataWithoutBase, so cases with a real base are left out of the
    // total.
    if (test.is_object() && has_no_real_base(test)) ++url_count;
  }
  int toascii_count = 0;
  for (const nlohmann::json& test : toascii_cases) {
    if (test.is_object()) ++toascii_count;
  }
  const int total = url_count + toascii_count;
  ASSERT_GT(total, 0);
  // The count is written as a property of this test in GoogleTest's XML or JSON report.
  RecordProperty("conformance_cases", total);
  std::cout << "URL conformance cases: " << total << " (urltestdata " << url_count << ", toascii "
            << toascii_count << ")\n";
}

}  // namespace
}  // namespace kelvara::url
