#!/usr/bin/env bash
# Starts and stops the local demo stack (stack.py) in the background.
#   stack.sh start STATE [serve options]   waits (60 s at most) until it is ready
#                                          and prints the path of STATE/stack.json
#   stack.sh stop STATE                    ends it (SIGTERM, then SIGKILL after 10 s)
#   stack.sh keys STATE                    prints the release public key (base64)
set -euo pipefail
PYTHON=$(command -v /usr/bin/python3 || command -v python3)
here=$(cd "$(dirname "$0")" && pwd)
command=${1:?usage: stack.sh start|stop|keys STATE [options]}
state=${2:?usage: stack.sh start|stop|keys STATE [options]}
shift 2

stop_stack() {
  [ -f "$state/stack.pid" ] || return 0
  local pid
  pid=$(cat "$state/stack.pid")
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$state/stack.pid"
}

case $command in
  keys)
    exec timeout 60 "$PYTHON" "$here/stack.py" keys "$state"
    ;;
  start)
    mkdir -p "$state"
    stop_stack
    rm -f "$state/stack.json"
    "$PYTHON" "$here/stack.py" serve "$state" "$@" >"$state/stack.out" 2>&1 </dev/null &
    echo $! >"$state/stack.pid"
    for _ in $(seq 600); do
      if grep -q '^READY ' "$state/stack.out" 2>/dev/null; then
        echo "$state/stack.json"
        exit 0
      fi
      kill -0 "$(cat "$state/stack.pid")" 2>/dev/null || break
      sleep 0.1
    done
    echo "stack.sh: the stack did not start:" >&2
    cat "$state/stack.out" >&2
    stop_stack
    exit 1
    ;;
  stop)
    stop_stack
    ;;
  *)
    echo "stack.sh: unknown command $command" >&2
    exit 2
    ;;
esac
