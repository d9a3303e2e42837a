// Answers one request of the window's page from the embedded asset set:
// the file, its content type, and for documents the security policy with
// the page script's hash.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "context/app_context.h"

namespace kelvara {

struct PageResponse {
  int status = 200;  // 200, or 404 for a path that names no file
  std::string content_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // documents only
};

// `path` is the request's path as it stands in the address (percent escapes
// not yet decoded, no query or fragment). Nothing is read from disk.
PageResponse answer_page_request(const AppContext& context, std::string_view path);

// The configured policy with `hashes` added to their directives.
std::string document_policy(std::string_view configured, const std::vector<PolicyHash>& hashes);

}  // namespace kelvara
