#!/bin/sh
# Runs the road test on a private session bus for the keyring and, where the
# system allows it, in a private network namespace that has only the loopback
# interface, so nothing can leave the machine. The road's launcher talks only
# to the addresses of its stack on 127.0.0.1 (its self-update address included,
# which the test hands it), so without a namespace it runs all the same.
# Usage: road.sh LAUNCHER RELEASE-LAUNCHER RELEASE-VERSION ARTIFACTS-DIR
#                CLOSE-WINDOW-HELPER CLIPBOARD-TEXT-HELPER
set -eu
PYTHON=$(command -v /usr/bin/python3 || command -v python3)
here=$(cd "$(dirname "$0")" && pwd)

if unshare -rn true 2>/dev/null; then
  exec timeout --kill-after=10 240 unshare -rn sh -c \
    'ip link set lo up && exec dbus-run-session -- "$@"' road "$PYTHON" "$here/road_e2e.py" "$@"
fi
exec timeout --kill-after=10 240 dbus-run-session -- "$PYTHON" "$here/road_e2e.py" "$@"
