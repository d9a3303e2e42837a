// Redaction of secrets and user names in texts that are stored or sent.
//
// RE2's \s knows only ASCII white space, so the Unicode White_Space set is
// written out; the rules must also hide a token that follows, say, a
// no-break space.
#include <re2/re2.h>

#include <string>
#include <string_view>

#include "diagnostics/error_record.h"

namespace kelvara {
namespace {

#define KELVARA_WS                                                                            \
  "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}" \
  "\\x{205F}\\x{3000}"

struct Rule {
  RE2 pattern;
  std::string_view rewrite;
};

const Rule* redaction_rules() {
  // Compiled once; RE2 objects are safe to share between threads.
  static const Rule rules[] = {
      {RE2("(?i)bearer[" KELVARA_WS "]+[a-z0-9._~+/-]+=*"), "Bearer [REDACTED]"},
      {RE2("(?i)(access[_ -]?token|refresh[_ -]?token|authorization|password|session)"
           "[" KELVARA_WS "]*[:=][" KELVARA_WS "]*([^" KELVARA_WS ",;]+)"),
       "\\1=[REDACTED]"},
      // "/home/NAME" is the Linux form of the user's profile folder.
      {RE2("(?i)([a-z]:\\\\users\\\\|/users/|/home/)[^/\\\\" KELVARA_WS "]+"), "\\1[USER]"},
  };
  return rules;
}

#undef KELVARA_WS

}  // namespace

std::string redact_secrets(std::string_view text) {
  std::string out(text);
  const Rule* rules = redaction_rules();
  for (int i = 0; i < 3; ++i) {
    RE2::GlobalReplace(&out, rules[i].pattern, rules[i].rewrite);
  }
  return out;
}

}  // namespace kelvara
