// The basic URL parser: one pass over the input's code points through the
// states of the WHATWG URL Standard, and the serializer that gives href.

#include "core/url.h"

#include <string>
#include <vector>

#include "core/url_parts.h"

namespace kelvara::url {
namespace {

using detail::EncodeSet;

// This sentinel lies above every Unicode code point. at() returns it for any position outside the
// input, including -1, so states can test for end of input like any other character.
constexpr char32_t kEof = 0xFFFFFFFF;

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Special means file or any scheme with a default port. This choice decides whether '\' separates
// segments and which query encode set applies.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "file" || default_port(scheme).has_value();
}

// This checks bytes, not code points: a letter followed by ':' or '|'. Both "C:" and "C|" match,
// but only "C:" counts as normalized.
bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) &&
         (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

// The letter pair must end the rest of the input or be followed by '/', '\', '?' or '#'. So "C:/x"
// starts with a drive letter, but "C:x" does not.
bool starts_with_windows_drive_letter(std::u32string_view rest) {
  if (rest.size() < 2 || !is_ascii_alpha(rest[0]) || (rest[1] != ':' && rest[1] != '|')) {
    return false;
  }
  return rest.size() == 2 || rest[2] == '/' || rest[2] == '\\' || rest[2] == '?' || rest[2] == '#';
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  return out;
}

// The comparison ignores case, so "%2E" counts as "." just as "%2e" does.
bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || lower_ascii(segment) == "%2e";
}

bool is_double_dot_segment(std::string_view segment) {
  const std::string lower = lower_ascii(segment);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// This turns a serialized path back into segments by assuming it starts with '/'. For example,
// "/a/b" gives {"a","b"} and "/" gives {""}. An empty path or an opaque path gives no segments.
std::vector<std::string> split_path(const Url& url) {
  std::vector<std::string> segments;
  if (url.opaque_path || url.path.empty()) return segments;
  std::size_t start = 1;  // past the leading '/'
  while (true) {
    const std::size_t slash = url.path.find('/', start);
    if (slash == std::string::npos) {
      segments.push_back(url.path.substr(start));
      return segments;
    }
    segments.push_back(url.path.substr(start, slash - start));
    start = slash + 1;
  }
}

// The parse in progress. Fields mirror Url, but the path stays a list of
// segments until the end so ".." can remove them.
class Parser {
 public:
  // The input is the cleaned code points. base_ may be null, in which case only an absolute
  // address can parse.
  Parser(std::u32string input, const Url* base) : input_(std::move(input)), base_(base) {}

  // Each step gets the code point at pointer_, including one step at the end of input, where
  // current() is kEof. A state that decrements pointer_ has the same code point read again in its
  // new state. The size check comes after the step, so a state that rewinds at the end still gets
  // another pass.
  std::optional<Url> run() {
    const auto size = static_cast<std::ptrdiff_t>(input_.size());
    for (pointer_ = 0;; ++pointer_) {
      if (!step()) return std::nullopt;
      if (pointer_ >= size) break;
    }
    return finish();
  }

 private:
  char32_t current() const { return at(pointer_); }
  char32_t at(std::ptrdiff_t i) const {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(input_.size())
               ? input_[static_cast<std::size_t>(i)]
               : kEof;
  }
  // The code points after the current one.
  std::u32string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next <= input_.size() ? std::u32string_view(input_).substr(next) : std::u32string_view();
  }
  std::u32string_view from_current() const {
    const auto here = static_cast<std::size_t>(pointer_);
    return here <= input_.size() ? std::u32string_view(input_).substr(here) : std::u32string_view();
  }
  bool special() const { return special_; }
  // special_ must always change together with scheme_, so the scheme is set only through this
  // method.
  void set_scheme(std::string scheme) {
    scheme_ = std::move(scheme);
    special_ = is_special_scheme(scheme_);
  }
  // A path separator: '/' always, '\' too in special schemes.
  bool is_slash(char32_t c) const { return c == '/' || (special() && c == '\\'); }
  bool ends_authority(char32_t c) const { return c == kEof || c == '?' || c == '#' || is_slash(c); }

  // base_ must be non-null here; every caller reaches this only through a state that requires a
  // base.
  void copy_authority_from_base() {
    username_ = base_->username;
    password_ = base_->password;
    host_ = base_->host;
    port_ = base_->port;
  }

  void shorten_path() {
    if (scheme_ == "file" && path_.size() == 1 && is_normalized_windows_drive_letter(path_[0])) {
      return;
    }
    if (!path_.empty()) path_.pop_back();
  }

  bool step();
  bool authority_step(char32_t c);
  bool host_step(char32_t c);
  bool port_step(char32_t c);
  bool file_host_step(char32_t c);
  void path_step(char32_t c);
  void relative_step(char32_t c);
  void file_step(char32_t c);
  Url finish();

  std::u32string input_;
  const Url* base_;
  std::ptrdiff_t pointer_ = 0;
  State state_ = State::kSchemeStart;
  std::u32string buffer_;
  std::string segment_;  // the path segment being collected, already encoded
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;

  std::string scheme_;
  bool special_ = false;  // cached: asked for every code point of a path
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_;
  std::string opaque_path_;
  bool has_opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Returning false fails the whole parse. Each "--pointer_" hands the same code point to the next
// state.
bool Parser::step() {
  const char32_t c = current();
  switch (state_) {
    case State::kSchemeStart:
      if (is_ascii_alpha(c)) {
        buffer_.push_back(ascii_lower(c));
        state_ = State::kScheme;
      } else {
        state_ = State::kNoScheme;
        // An input that does not start with a letter, such as "1abc" or "/x", is parsed as a
        // relative reference.
        --pointer_;
      }
      return true;

    case State::kScheme:
      if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_.push_back(ascii_lower(c));
      } else if (c == ':') {
        set_scheme(detail::encode_utf8(buffer_));
        buffer_.clear();
        if (scheme_ == "file") {
          state_ = State::kFile;
        } else if (special() && base_ != nullptr && base_->scheme == scheme_) {
          state_ = State::kSpecialRelativeOrAuthority;
        } else if (special()) {
          state_ = State::kSpecialAuthoritySlashes;
        } else if (remaining().starts_with(U"/")) {
          state_ = State::kPathOrAuthority;
          ++pointer_;
        } else {
          // Anything else after a non-special scheme is an opaque path with no host. For example,
          // "mailto:x" keeps "x".
          has_opaque_path_ = true;
          state_ = State::kOpaquePath;
        }
      } else {
        // Not a scheme after all: start over as a relative reference.
        buffer_.clear();
        state_ = State::kNoScheme;
        // Setting -1 makes the loop's increment restart at 0. This way "foo/bar" is read again
        // from its first code point as a relative reference.
        pointer_ = -1;
      }
      return true;

    case State::kNoScheme:
      // Without a base, no relative reference can parse. A base with an opaque path accepts only a
      // fragment, as in "#x".
      if (base_ == nullptr || (base_->opaque_path && c != '#')) return false;
      if (base_->opaque_path) {
        set_scheme(base_->scheme);
        has_opaque_path_ = true;
        opaque_path_ = base_->path;
        query_ = base_->query;
        fragment_ = "";
        state_ = State::kFragment;
      } else {
        state_ = base_->scheme != "file" ? State::kRelative : State::kFile;
        --pointer_;
      }
      return true;

    case State::kSpecialRelativeOrAuthority:
      if (c == '/' && remaining().starts_with(U"/")) {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        ++pointer_;
      } else {
        state_ = State::kRelative;
        --pointer_;
      }
      return true;

    case State::kPathOrAuthority:
      if (c == '/') {
        state_ = State::kAuthority;
      } else {
        state_ = State::kPath;
        --pointer_;
      }
      return true;

    case State::kRelative:
      relative_step(c);
      return true;

    case State::kRelativeSlash:
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = State::kAuthority;
      } else {
        copy_authority_from_base();
        state_ = State::kPath;
        --pointer_;
      }
      return true;

    case State::kSpecialAuthoritySlashes:
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      // A special scheme reaches the authority even without slashes, so "https:h" reads host "h".
      // Extra slashes are skipped in the next state.
      if (c == '/' && remaining().starts_with(U"/")) {
        ++pointer_;
      } else {
        --pointer_;
      }
      return true;

    case State::kSpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = State::kAuthority;
        --pointer_;
      }
      return true;

    case State::kAuthority:
      return authority_step(c);
    case State::kHost:
      return host_step(c);
    case State::kPort:
      return port_step(c);
    case State::kFile:
      file_step(c);
      return true;

    case State::kFileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::kFileHost;
      } else {
        // A file reference without a second slash keeps the base's host. It also keeps the base's
        // drive letter, unless the reference names its own drive.
        if (base_ != nullptr && base_->scheme == "file") {
          host_ = base_->host;
          const std::vector<std::string> base_path = split_path(*base_);
          if (!starts_with_windows_drive_letter(from_current()) && !base_path.empty() &&
              is_normalized_windows_drive_letter(base_path[0])) {
            path_.push_back(base_path[0]);
          }
        }
        state_ = State::kPath;
        --pointer_;
      }
      return true;

    case State::kFileHost:
      return file_host_step(c);

    case State::kPathStart:
      // In special schemes the first separator is taken here, so a following segment is not
      // preceded by an empty one.
      if (special()) {
        state_ = State::kPath;
        if (c != '/' && c != '\\') --pointer_;
      } else if (c == '?') {
        query_ = "";
        state_ = State::kQuery;
      } else if (c == '#') {
        fragment_ = "";
        state_ = State::kFragment;
      } else if (c != kEof) {
        state_ = State::kPath;
        if (c != '/') --pointer_;
      }
      return true;

    case State::kPath:
      path_step(c);
      return true;

    case State::kOpaquePath:
      if (c == '?') {
        query_ = "";
        state_ = State::kQuery;
      } else if (c == '#') {
        fragment_ = "";
        state_ = State::kFragment;
      } else if (c != kEof) {
        detail::append_percent_encoded(opaque_path_, c, EncodeSet::kC0Control);
      }
      return true;

    case State::kQuery:
      // The query is gathered raw and percent-encoded in one pass at '#' or end of input. Special
      // schemes use their own encode set.
      if (c == '#' || c == kEof) {
        const EncodeSet set = special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery;
        for (char32_t q : buffer_) detail::append_percent_encoded(*query_, q, set);
        buffer_.clear();
        if (c == '#') {
          fragment_ = "";
          state_ = State::kFragment;
        }
      } else {
        buffer_.push_back(c);
      }
      return true;

    case State::kFragment:
      if (c != kEof) detail::append_percent_encoded(*fragment_, c, EncodeSet::kFragment);
      return true;
  }
  // Every state returns inside the switch, so this is reached only for a value outside the
  // enumeration.
  return false;
}

void Parser::relative_step(char32_t c) {
  set_scheme(base_->scheme);
  if (is_slash(c)) {
    state_ = State::kRelativeSlash;
    return;
  }
  copy_authority_from_base();
  path_ = split_path(*base_);
  query_ = base_->query;
  if (c == '?') {
    query_ = "";
    state_ = State::kQuery;
  } else if (c == '#') {
    fragment_ = "";
    state_ = State::kFragment;
  } else if (c != kEof) {
    query_.reset();
    shorten_path();
    state_ = State::kPath;
    --pointer_;
  }
}

// Code points are buffered until '@'. At each '@' the buffer is split at the first ':' into user
// name and password. password_token_seen_ carries that split across later '@' signs.
bool Parser::authority_step(char32_t c) {
  if (c == '@') {
    // Only the last '@' ends the user info; earlier ones are part of it.
    if (at_sign_seen_) buffer_.insert(0, U"%40");
    at_sign_seen_ = true;
    for (char32_t u : buffer_) {
      if (u == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      detail::append_percent_encoded(password_token_seen_ ? password_ : username_, u,
                                     EncodeSet::kUserinfo);
    }
    buffer_.clear();
  } else if (ends_authority(c)) {
    if (at_sign_seen_ && buffer_.empty()) return false;
    // This rewinds to the start of the buffered text so the host state reads it again. For
    // "h:80/", the buffer holds 4 code points; stepping back 5 lets the loop's increment land on
    // 'h'.
    pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::kHost;
  } else {
    buffer_.push_back(c);
  }
  return true;
}

bool Parser::host_step(char32_t c) {
  // Inside brackets a ':' belongs to an IPv6 address and does not start a port.
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return false;
    host_ = detail::parse_host(buffer_, !special());
    if (!host_) return false;
    buffer_.clear();
    state_ = State::kPort;
  } else if (ends_authority(c)) {
    --pointer_;
    // A special scheme needs a non-empty host; a non-special one may have an empty host.
    if (special() && buffer_.empty()) return false;
    host_ = detail::parse_host(buffer_, !special());
    if (!host_) return false;
    buffer_.clear();
    state_ = State::kPathStart;
  } else {
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_.push_back(c);
  }
  return true;
}

bool Parser::port_step(char32_t c) {
  if (is_ascii_digit(c)) {
    buffer_.push_back(c);
    return true;
  }
  if (!ends_authority(c)) return false;
  if (!buffer_.empty()) {
    std::uint32_t port = 0;
    for (char32_t digit : buffer_) {
      port = port * 10 + (digit - '0');
      if (port > 65535) return false;
    }
    if (default_port(scheme_) == port) {
      port_.reset();
    } else {
      port_ = static_cast<std::uint16_t>(port);
    }
    buffer_.clear();
  }
  state_ = State::kPathStart;
  --pointer_;
  return true;
}

void Parser::file_step(char32_t c) {
  set_scheme("file");
  host_ = "";
  if (c == '/' || c == '\\') {
    state_ = State::kFileSlash;
    return;
  }
  if (base_ == nullptr || base_->scheme != "file") {
    state_ = State::kPath;
    --pointer_;
    return;
  }
  host_ = base_->host;
  path_ = split_path(*base_);
  query_ = base_->query;
  if (c == '?') {
    query_ = "";
    state_ = State::kQuery;
  } else if (c == '#') {
    fragment_ = "";
    state_ = State::kFragment;
  } else if (c != kEof) {
    query_.reset();
    if (!starts_with_windows_drive_letter(from_current())) {
      shorten_path();
    } else {
      path_.clear();
    }
    state_ = State::kPath;
    --pointer_;
  }
}

bool Parser::file_host_step(char32_t c) {
  if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
    buffer_.push_back(c);
    return true;
  }
  // The ending code point is reread by the next state.
  --pointer_;
  const std::string text = detail::encode_utf8(buffer_);
  if (is_windows_drive_letter(text)) {
    // "file://C:/" names a drive, not a host: the letter starts the path.
    segment_ = text;
    buffer_.clear();
    state_ = State::kPath;
    return true;
  }
  if (buffer_.empty()) {
    host_ = "";
  } else {
    host_ = detail::parse_host(buffer_, !special());
    if (!host_) return false;
    if (*host_ == "localhost") host_ = "";
  }
  buffer_.clear();
  state_ = State::kPathStart;
  return true;
}

void Parser::path_step(char32_t c) {
  if (c != kEof && !is_slash(c) && c != '?' && c != '#') {
    detail::append_percent_encoded(segment_, c, EncodeSet::kPath);
    return;
  }
  const bool slash = is_slash(c);
  // A dot segment that ends the path leaves an empty segment. This keeps the trailing slash, so
  // "/a/b/.." gives "/a/" and "/a/." gives "/a/".
  if (is_double_dot_segment(segment_)) {
    shorten_path();
    if (!slash) path_.emplace_back();
  } else if (is_single_dot_segment(segment_)) {
    if (!slash) path_.emplace_back();
  } else {
    // Only the first segment of a file path is normalized, so "C|" becomes "C:".
    if (scheme_ == "file" && path_.empty() && is_windows_drive_letter(segment_)) {
      segment_[1] = ':';
    }
    path_.push_back(segment_);
  }
  segment_.clear();
  if (c == '?') {
    query_ = "";
    state_ = State::kQuery;
  } else if (c == '#') {
    fragment_ = "";
    state_ = State::kFragment;
  }
}

// Segments are joined with a '/' before each one. An empty list gives an empty path, and {""}
// gives "/".
Url Parser::finish() {
  Url url;
  url.scheme = std::move(scheme_);
  url.username = std::move(username_);
  url.password = std::move(password_);
  url.host = std::move(host_);
  url.port = port_;
  url.opaque_path = has_opaque_path_;
  if (has_opaque_path_) {
    url.path = std::move(opaque_path_);
  } else {
    for (const std::string& segment : path_) url.path += "/" + segment;
  }
  url.query = std::move(query_);
  url.fragment = std::move(fragment_);
  return url;
}

// Leading and trailing C0 controls and spaces go, and tabs and newlines
// anywhere, as browsers drop them from pasted addresses.
std::u32string clean_input(std::string_view input) {
  // Bytes up to 0x20 are stripped from both ends before decoding. Tab, LF and CR are then removed
  // anywhere in the input.
  auto strippable = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && strippable(input.front())) input.remove_prefix(1);
  while (!input.empty() && strippable(input.back())) input.remove_suffix(1);
  std::u32string out;
  for (char32_t c : detail::decode_utf8(input)) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

}  // namespace

// User info is written only when non-empty, and the port only when set. Since the parser drops
// default ports, a parsed URL serializes without them.
std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.starts_with("//")) {
    // Without "/." the first empty segment would read back as a host.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// base may be null, and then only an absolute address parses. A failed parse gives nullopt.
std::optional<Url> parse(std::string_view input, const Url* base) {
  return Parser(clean_input(input), base).run();
}

}  // namespace kelvara::url
