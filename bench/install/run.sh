#!/usr/bin/env bash
# Times the main build's install job against the strongest shell script that
# does the same durable work, on a generated build served from 127.0.0.1:
# one ~1 GiB runtime ZIP of many files plus 200 small mods.
#
#   bench/install/run.sh [BUILD-DIR [BASELINE-BUILD-DIR]]   (default: build)
#
# ROUNDS (default 5) rounds run interleaved, the order rotating each round:
#   - the launcher of BUILD-DIR (install_update through tools/kelvara-invoke);
#   - the launcher of BASELINE-BUILD-DIR, when given (for example a build of
#     the commit before a change);
#   - the script: 8 downloads at once, each `curl | tee | openssl dgst`
#     (digest while streaming), then 8 `unzip` over slices of the archive,
#     then `sync` so everything is on the disk as the launcher's install is;
#   - the floor: as many bytes as the install writes, by 4 `dd` at once, each
#     synced at its end (the bytes come from the archive, in the page cache).
# Every run starts after a `sync` and writes into a fresh folder; medians and
# their ratios are printed at the end. With LOAD_BELOW=N each run first waits
# until the 1-minute load average is below N, so that on a shared machine the
# runs start quiet. Not run by scripts/test.
set -euo pipefail
shopt -s inherit_errexit
PYTHON=$(command -v /usr/bin/python3 || command -v python3)
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
baseline=${2:-}
rounds=${ROUNDS:-5}
for dir in "$build" ${baseline:+"$baseline"}; do
  if [ ! -x "$dir/tools/kelvara-invoke" ]; then
    echo "no $dir/tools/kelvara-invoke: build the project first (cmake --build $dir)" >&2
    exit 2
  fi
done
work=$(mktemp -d /tmp/kelvara-bench-install.XXXXXX)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$("$PYTHON" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port"
mkdir -p "$work/site" "$work/resources"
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

# The script's inputs: "sha256 path url" per artifact, and the archive's
# names dealt round-robin into 8 slices (so each slice gets a fair share of
# the sizes) and its folders (made before the 8 unzips start), prepared once
# and not timed.
"$PYTHON" - "$work/site/manifest.json" "$work/site/runtime.zip" "$work/slice" <<'PY' >"$work/list.txt"
import json, sys, zipfile
for a in json.load(open(sys.argv[1]))["artifacts"]:
    print(a["sha256"], a["path"], a["url"])
names = [n for n in zipfile.ZipFile(sys.argv[2]).namelist() if not n.endswith("/")]
for s in range(8):
    with open("%s.%d" % (sys.argv[3], s), "w") as f:
        f.write("".join(n + "\n" for n in names[s::8]))
# The bytes an install writes (archive, unpacked files, mods), for the floor.
total = sum(a["size"] for a in json.load(open(sys.argv[1]))["artifacts"])
total += sum(i.file_size for i in zipfile.ZipFile(sys.argv[2]).infolist())
with open(sys.argv[3] + ".bytes", "w") as f:
    f.write("%d\n" % total)
# unzip fails when another one creates the same folder at the same moment.
folders = sorted({n.rsplit("/", 1)[0] for n in names if "/" in n})
with open(sys.argv[3] + ".folders", "w") as f:
    f.write("".join(n + "\n" for n in folders))
PY
cat >"$work/fetch-one.sh" <<'SH'
#!/usr/bin/env bash
# sha256 path url: download, write and hash in one stream; fail on a mismatch.
set -euo pipefail
mkdir -p "$(dirname "$2")"
got=$(curl -sf "$3" | tee "$2" | openssl dgst -sha256 -r | cut -d' ' -f1)
[ "$got" = "$1" ] || { echo "digest mismatch: $2" >&2; exit 1; }
SH
chmod +x "$work/fetch-one.sh"

now() { date +%s.%N; }

# run_launcher NAME BUILD-DIR ROUND: prints the seconds taken.
run_launcher() {
  local data="$work/run/$1-$3"
  mkdir -p "$data"
  sync
  local start
  start=$(now)
  XDG_DATA_HOME="$data" "$2/tools/kelvara-invoke" --resources "$work/resources" install_update \
    >"$work/answer.txt" 2>"$work/events-$1.txt"
  local took
  took=$(echo "$(now) - $start" | bc)
  if ! grep -q '"activated":true' "$work/answer.txt"; then
    echo "$1 failed: $(cat "$work/answer.txt")" >&2
    exit 1
  fi
  rm -rf "$data"
  echo "$took"
}

run_script() {
  local out="$work/run/script-$1"
  mkdir -p "$out"
  sync
  local start
  start=$(now)
  (
    cd "$out"
    xargs -P 8 -n 3 "$work/fetch-one.sh" <"$work/list.txt"
    xargs -a "$work/slice.folders" mkdir -p
    pids=()
    for s in 0 1 2 3 4 5 6 7; do
      xargs -a "$work/slice.$s" unzip -q -o runtime/runtime.zip -d . &
      pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid"; done
    sync
  )
  local took
  took=$(echo "$(now) - $start" | bc)
  rm -rf "$out"
  echo "$took"
}

# The floor: the same number of bytes written durably by 4 writers at once.
run_floor() {
  local out="$work/run/floor-$1"
  mkdir -p "$out"
  local quarter=$(($(cat "$work/slice.bytes") / 4 / 1048576 + 1))
  sync
  local start
  start=$(now)
  local pids=()
  for w in 1 2 3 4; do
    # Incompressible bytes from the served archive (zeros may be written for
    # free by the virtual disk), each writer from another offset.
    dd if="$work/site/runtime.zip" of="$out/$w" bs=1M count="$quarter" skip=$(((w - 1) * 16)) \
      iflag=fullblock conv=fsync status=none &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  local took
  took=$(echo "$(now) - $start" | bc)
  rm -rf "$out"
  echo "$took"
}

load_now() { cut -d' ' -f1 /proc/loadavg; }

wait_quiet() {
  [ -n "${LOAD_BELOW:-}" ] || return 0
  until awk -v max="$LOAD_BELOW" '{ exit !($1 < max) }' /proc/loadavg; do sleep 2; done
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

kinds=(launcher script floor)
[ -n "$baseline" ] && kinds=(launcher baseline script floor)
echo "load before: $(uptime)"
: >"$work/times.txt"
for round in $(seq "$rounds"); do
  n=${#kinds[@]}
  for k in $(seq 0 $((n - 1))); do
    kind=${kinds[$(((k + round) % n))]}
    wait_quiet
    load_start=$(load_now)
    case $kind in
      launcher) took=$(run_launcher launcher "$build" "$round") ;;
      baseline) took=$(run_launcher baseline "$baseline" "$round") ;;
      script) took=$(run_script "$round") ;;
      floor) took=$(run_floor "$round") ;;
    esac
    # The machine may be shared: each run says how loaded it was at its start and end.
    printf 'round %d %-8s %.2f s  (load %s to %s)\n' "$round" "$kind" "$took" "$load_start" "$(load_now)"
    echo "$kind $took" >>"$work/times.txt"
  done
done
echo "load after: $(uptime)"
echo "progress events of one launcher install: $(wc -l <"$work/events-launcher.txt")"

med() { awk -v k="$1" '$1 == k { print $2 }' "$work/times.txt" | median; }
launcher=$(med launcher)
script=$(med script)
printf 'median kelvara install_update: %.2f s\n' "$launcher"
if [ -n "$baseline" ]; then
  base_median=$(med baseline)
  printf 'median baseline install_update: %.2f s\n' "$base_median"
fi
printf 'median script (parallel curl|tee|openssl, 8 unzip, sync): %.2f s\n' "$script"
floor=$(med floor)
printf 'median floor (same bytes, 4 writers, fsync): %.2f s\n' "$floor"
printf 'ratio launcher / script: %.2f\n' "$(echo "$launcher / $script" | bc -l)"
printf 'ratio launcher / floor: %.2f\n' "$(echo "$launcher / $floor" | bc -l)"
if [ -n "$baseline" ]; then
  printf 'ratio launcher / baseline: %.2f\n' "$(echo "$launcher / $base_median" | bc -l)"
  printf 'ratio baseline / script: %.2f\n' "$(echo "$base_median / $script" | bc -l)"
fi
