#!/bin/sh
# kelvara-invoke's command line: answers, failures and exit codes.
# Usage: invoke_cli_test.sh KELVARA-INVOKE
set -u
tool=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvara-invoke.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" HOME="$scratch"
failures=0

# expect CODE STDOUT-PATTERN ARGS... (an empty pattern: nothing on stdout)
expect() {
  code=$1 pattern=$2
  shift 2
  out=$(timeout 20 "$tool" "$@" 2>"$scratch/stderr")
  got=$?
  if [ -z "$pattern" ]; then
    matched=$([ -z "$out" ] && echo yes)
  else
    matched=$(printf '%s\n' "$out" | grep -Eq -- "$pattern" && echo yes)
  fi
  if [ "$got" -ne "$code" ] || [ "$matched" != yes ]; then
    echo "FAIL: $* -> exit $got, stdout: $out, stderr: $(cat "$scratch/stderr")"
    failures=$((failures + 1))
  fi
}

expect 0 '^"0\.2\.6"$' launcher_version
expect 0 '^"0\.2\.6"$' launcher_version '{"any":[1]}'
expect 1 '^command Launcher_version not found$' Launcher_version
expect 1 'invalid argument `limit` for command `recent_errors`' recent_errors '{"limit":"5"}'
expect 1 'invalid argument `limit`' recent_errors
expect 2 '' launcher_version '{not json'
expect 2 '' launcher_version '{}' extra
expect 2 ''
expect 0 '^ok https://example\.com/a%20b$' check-url 'https://EXAMPLE.com/a b'
expect 1 '^unsafe update URL: http://example\.com/$' check-url 'http://example.com/'
expect 1 '^unsafe update URL: https://u@example\.com/$' check-url 'https://u@example.com/'
if ! timeout 20 "$tool" launcher_version '{not json' 2>&1 >/dev/null | grep -q 'ARGS-JSON is not valid JSON'; then
  echo "FAIL: no clear text for bad ARGS-JSON"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "all kelvara-invoke cases pass"
exit "$failures"
