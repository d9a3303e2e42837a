#!/bin/sh
# kelvara-invoke's command line: answers, failures and exit codes.
# Usage: invoke_cli_test.sh KELVARA-INVOKE
set -u
tool=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvara-invoke.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" HOME="$scratch"
failures=0

# expect CODE STDOUT-PATTERN ARGS... (an empty pattern: nothing on stdout);
# standard input is the file $input (nothing unless set)
expect() {
  code=$1 pattern=$2
  shift 2
  out=$(timeout 20 "$tool" "$@" <"${input:-/dev/null}" 2>"$scratch/stderr")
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
# A number out of every range is unreadable JSON too, not a crash.
expect 2 '' recent_errors '{"limit":1e400}'
expect 2 '' recent_errors '[1e400]'
expect 2 '' launcher_version '{}' extra
expect 2 ''
expect 0 '^ok https://example\.com/a%20b$' check-url 'https://EXAMPLE.com/a b'
expect 1 '^unsafe update URL: http://example\.com/$' check-url 'http://example.com/'
expect 1 '^unsafe update URL: https://u@example\.com/$' check-url 'https://u@example.com/'
if ! timeout 20 "$tool" launcher_version '{not json' 2>&1 >/dev/null | grep -q 'ARGS-JSON is not valid JSON'; then
  echo "FAIL: no clear text for bad ARGS-JSON"
  failures=$((failures + 1))
fi
if ! timeout 20 "$tool" recent_errors '{"limit":1e400}' 2>&1 >/dev/null </dev/null |
  grep -q 'ARGS-JSON is not valid JSON'; then
  echo "FAIL: no clear text for an out-of-range number in ARGS-JSON"
  failures=$((failures + 1))
fi

# ARGS-JSON "-" is read from standard input, so arguments beyond the
# kernel's 128 KiB limit for one command-line word (a 1 MiB skin) can be given.
{
  printf '{"limit":0,"padding":"'
  head -c 300000 /dev/zero | tr '\0' x
  printf '"}'
} >"$scratch/big.json"
printf '{"limit":' >"$scratch/cut.json"
input="$scratch/big.json"
expect 0 '^\[\]$' recent_errors -
input="$scratch/cut.json"
expect 2 '' recent_errors -
input=/dev/null
expect 2 '' recent_errors -

# The run marker belongs to the window: a tool call while the window runs
# leaves it byte for byte and records no unclean shutdown.
marker_dir="$XDG_DATA_HOME/game.kelvara.launcher/diagnostics"
mkdir -p "$marker_dir"
printf 'started_at=1700000000 launcher=0.2.6 os=linux arch=x86_64' >"$marker_dir/launcher-running.marker"
cp "$marker_dir/launcher-running.marker" "$scratch/marker.before"
expect 0 '^\[\]$' recent_errors '{"limit":10}'
expect 0 '^\[\]$' recent_errors '{"limit":10}'
if ! cmp -s "$marker_dir/launcher-running.marker" "$scratch/marker.before"; then
  echo "FAIL: a tool call changed or removed the window's run marker"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "all kelvara-invoke cases pass"
exit "$failures"
