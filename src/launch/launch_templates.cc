/*
 * Fills in a profile's placeholders. One helper replaces every ${version_root} in a text with the
 * version folder's native bytes. The public functions apply it to a single text or to each launch
 * argument. For game arguments they first check whether the whole element is one of the three
 * session placeholders.
 */
#include "launch/launch_templates.h"

namespace kelvara::launch {
namespace {

// The folder's own bytes: on Linux a path is its bytes, and the game must be
// handed the folder that really exists, whatever its encoding.
std::string replace_version_root(std::string_view text, std::string_view folder) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // The search resumes after the placeholder, not after the inserted folder, so folder text is
  // never searched again; "a${version_root}b" with folder /v gives "a/vb".
  for (std::size_t at; (at = text.find(kVersionRootPlaceholder, start)) != std::string_view::npos;
       start = at + kVersionRootPlaceholder.size()) {
    out.append(text.substr(start, at - start));
    out.append(folder);
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace

std::string expand_version_root(std::string_view text, const std::filesystem::path& version_dir) {
  return replace_version_root(text, version_dir.native());
}

std::vector<std::string> expand_launch_args(const std::vector<std::string>& args,
                                            const std::filesystem::path& version_dir) {
  const std::string& folder = version_dir.native();
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const std::string& arg : args) out.push_back(replace_version_root(arg, folder));
  return out;
}

std::vector<std::string> expand_game_args(const std::vector<std::string>& args,
                                          const accounts::StoredSession& session,
                                          const std::filesystem::path& version_dir) {
  const std::string& folder = version_dir.native();
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const std::string& arg : args) {
    // Session placeholders match only a whole element, so "--x=${auth_uuid}" keeps that text, and
    // only a ${version_root} inside it is replaced.
    if (arg == kAuthUuidPlaceholder) {
      out.push_back(session.profileId);
    } else if (arg == kAuthAccessTokenPlaceholder) {
      out.push_back(session.accessToken);
    } else if (arg == kAuthPlayerNamePlaceholder) {
      out.push_back(session.profileName);
    } else {
      out.push_back(replace_version_root(arg, folder));
    }
  }
  return out;
}

}  // namespace kelvara::launch
