#!/bin/sh
# Runs a command on a private D-Bus session bus with a freshly created and
# unlocked gnome-keyring, in a throw-away home, so tests never see (or change)
# the keyring of the person running them. Usage: with_keyring.sh COMMAND [ARG...]
set -eu

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvara-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -m 700 "$scratch/home" "$scratch/run"

export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache"
export XDG_RUNTIME_DIR="$scratch/run"
export KELVARA_TEST_KEYRING=1
# No desktop: a keyring that wanted to prompt must fail instead of waiting.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

status=0
timeout --kill-after=5 50 dbus-run-session -- sh -c '
  printf kelvara-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' keyring-session "$@" || status=$?
exit "$status"
