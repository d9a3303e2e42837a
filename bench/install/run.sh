#!/usr/bin/env bash
# Times the main build's install job against the same work done by curl,
# sha256sum and unzip, on a generated build served from 127.0.0.1:
# one ~1 GiB runtime ZIP of many files plus 200 small mods.
#
#   bench/install/run.sh [BUILD-DIR]     (default: build)
#
# Drives the install job through BUILD-DIR/tools/kelvara-invoke, which every
# build makes. Not run by scripts/test.
set -euo pipefail
PYTHON=$(command -v /usr/bin/python3 || command -v python3)
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
invoke="$build/tools/kelvara-invoke"
if [ ! -x "$invoke" ]; then
  echo "no $invoke: build the project first (cmake --build $build)" >&2
  exit 2
fi
work=$(mktemp -d /tmp/kelvara-bench-install.XXXXXX)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$("$PYTHON" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port"
mkdir -p "$work/site" "$work/resources" "$work/data"
echo "generating the build..."
"$PYTHON" "$here/make_build.py" "$work/site" "$base"

# A fresh signing key; the manifest is signed over its bytes as served.
openssl genpkey -algorithm ed25519 -out "$work/key.pem" 2>/dev/null
openssl pkeyutl -sign -inkey "$work/key.pem" -rawin -in "$work/site/manifest.json" \
  | base64 -w0 >"$work/site/manifest.json.sig"
pubkey=$(openssl pkey -in "$work/key.pem" -pubout -outform DER | tail -c 32 | base64 -w0)
cat >"$work/resources/update-channel.tavrin11.json" <<JSON
{"manifest_url":"$base/manifest.json","signature_url":"$base/manifest.json.sig","public_key_b64":"$pubkey"}
JSON

"$PYTHON" -m http.server "$port" --bind 127.0.0.1 --directory "$work/site" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 100); do curl -sf -o /dev/null "$base/manifest.json" && break; sleep 0.1; done

install=("$invoke" --resources "$work/resources" install_update)

now() { date +%s.%N; }
sync
start=$(now)
XDG_DATA_HOME="$work/data" "${install[@]}" >"$work/answer.txt" 2>"$work/events.txt"
launcher=$(echo "$(now) - $start" | bc)
echo "answer: $(cat "$work/answer.txt")"
echo "progress events: $(wc -l <"$work/events.txt")"

# The same work by hand: download, verify and unpack.
mkdir -p "$work/by-hand"
"$PYTHON" - "$work/site/manifest.json" >"$work/list.txt" <<'PY'
import json, sys
for a in json.load(open(sys.argv[1]))["artifacts"]:
    print(a["sha256"], a["path"], a["url"])
PY
sync
start=$(now)
(
  cd "$work/by-hand"
  while read -r sum path url; do
    mkdir -p "$(dirname "$path")"
    curl -sf -o "$path" "$url"
    echo "$sum  $path"
  done <"$work/list.txt" | sha256sum --quiet -c -
  unzip -q -o runtime/runtime.zip -d .
)
by_hand=$(echo "$(now) - $start" | bc)

printf 'kelvara install_update: %.2f s\n' "$launcher"
printf 'curl + sha256sum + unzip: %.2f s\n' "$by_hand"
printf 'ratio (launcher / by hand): %.2f\n' "$(echo "$launcher / $by_hand" | bc -l)"
