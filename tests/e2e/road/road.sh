#!/bin/sh
# Runs the road test where nothing can leave the machine: in a private
# network namespace that has only the loopback interface (so even a launcher
# built with a public self-update address reaches nothing off this machine),
# on a private session bus for the keyring.
# Usage: road.sh LAUNCHER ARTIFACTS-DIR RELEASE-ENDPOINT CLOSE-WINDOW-HELPER
set -eu
PYTHON=$(command -v /usr/bin/python3 || command -v python3)
here=$(cd "$(dirname "$0")" && pwd)
endpoint=${3:-}

if unshare -rn true 2>/dev/null; then
  exec timeout --kill-after=10 240 unshare -rn sh -c \
    'ip link set lo up && exec dbus-run-session -- "$@"' road "$PYTHON" "$here/road_e2e.py" "$@"
fi
case $endpoint in
  http://127.0.0.1:*|http://localhost:*)
    exec timeout --kill-after=10 240 dbus-run-session -- "$PYTHON" "$here/road_e2e.py" "$@" ;;
esac
echo "road.sh: skipped: no private network namespace, and the launcher's update" \
     "endpoint ($endpoint) is not on this machine" >&2
exit 77
