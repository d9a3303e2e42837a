/*
 * Serves the window's page from the asset set. answer_page_request decodes the request path into a
 * key, fetches and decompresses the file and picks its content type from the name. For HTML
 * documents it builds the security policy through document_policy, which merges the configured
 * policy with the set's hashes.
 */
#include "context/page_request.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kelvara {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the '%', so a trailing "%" or "%4" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // "%41" gives 4 * 16 + 1 = 65, the byte 'A'.
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

std::string content_type_for(std::string_view key) {
  const auto slash = key.rfind('/');
  // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole key is the name.
  const std::string_view name = key.substr(slash + 1);
  if (ends_with(name, ".js")) return "text/javascript";
  if (ends_with(name, ".css")) return "text/css";
  // A name without a dot is served as HTML.
  if (ends_with(name, ".html") || name.find('.') == std::string_view::npos) return "text/html";
  return "application/octet-stream";
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    // Every piece is kept, empty ones included: "a; ; b" split on "; " gives "a", "" and "b".
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + separator.size());
  }
}

}  // namespace

std::string document_policy(std::string_view configured, const std::vector<PolicyHash>& hashes) {
  // Directives as (name, sources), in the configured order.
  std::vector<std::pair<std::string, std::vector<std::string>>> directives;
  for (const auto directive : split(configured, "; ")) {
    const auto words = split(directive, " ");
    // split always returns at least one piece, so the first word is the directive name and the
    // rest are its sources.
    std::vector<std::string> sources(words.begin() + 1, words.end());
    directives.emplace_back(std::string(words.front()), std::move(sources));
  }
  // With configured "default-src 'self'" and one script hash H, the result is "default-src 'self';
  // script-src 'self' H"; the new directive goes last.
  for (const PolicyHash& hash : hashes) {
    const std::string name = hash.kind == PolicyHash::Kind::Script ? "script-src" : "style-src";
    auto it = std::ranges::find(directives, name, &decltype(directives)::value_type::first);
    if (it == directives.end()) {
      directives.emplace_back(name, std::vector<std::string>{});
      it = directives.end() - 1;
    }
    auto& sources = it->second;
    // A directive holding only a hash would stop the page's own files from loading, so 'self' is
    // put first when it is missing.
    if (std::ranges::find(sources, "'self'") == sources.end())
      sources.insert(sources.begin(), "'self'");
    sources.emplace_back(hash.source);
  }
  std::string policy;
  for (const auto& [name, sources] : directives) {
    if (!policy.empty()) policy += "; ";
    policy += name;
    for (const auto& source : sources) policy += " " + source;
  }
  return policy;
}

PageResponse answer_page_request(const AppContext& context, std::string_view path) {
  std::string key = percent_decode(path);
  // An empty path and the root both open the start document.
  if (key.empty() || key == "/") key = "/index.html";
  // Keys in the table start with '/', so a decoded path without one is given one.
  if (!key.starts_with('/')) key.insert(key.begin(), '/');
  auto body = context.assets->get(key);
  // The 404 answer has an empty body and no policy.
  if (!body)
    return PageResponse{
        .status = 404, .content_type = "text/plain", .body = {}, .content_security_policy = {}};
  PageResponse response{.status = 200,
                        .content_type = content_type_for(key),
                        .body = std::move(*body),
                        .content_security_policy = {}};
  // Only keys ending in ".html" get a policy, and it is built afresh on each request.
  if (ends_with(key, ".html")) {
    response.content_security_policy =
        document_policy(context.content_security_policy, context.assets->hashes(key));
  }
  return response;
}

}  // namespace kelvara
