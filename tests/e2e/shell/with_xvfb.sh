#!/bin/sh
# Runs a command on a private Xvfb display with WebKit's sandbox and
# compositing off (needed under Xvfb, and as root); test environment only.
# Usage: with_xvfb.sh COMMAND [ARG...]
set -eu
# The real page checks for a launcher update at start; keep every connection on
# this machine by running in a private network namespace with only loopback.
if [ -z "${KELVARA_PRIVATE_NET:-}" ] && unshare -rn true 2>/dev/null; then
  exec unshare -rn env KELVARA_PRIVATE_NET=1 sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvara-xvfb.XXXXXX")
# Only the abstract socket, private to the network namespace, and no reset
# between clients (see tests/e2e/stack/harness.py).
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp -nolisten unix -noreset 3>"$scratch/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$scratch"' EXIT INT TERM
for _ in $(seq 50); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$scratch/display")"
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
export HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache"
status=0
timeout --kill-after=5 120 "$@" || status=$?
exit "$status"
