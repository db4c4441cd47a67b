# Sourced by the demo service scripts (demo-remote.sh, demo-archive.sh) after they set `state`, the
# service's folder in the data folder, and `server`, its Python script: the deployment file beside
# the program and the line that marks it as the demos' own, and the service process (start, wait
# until ready, find, stop).

# Whichever demo script writes the deployment file, this first line marks it, and a stop removes it.
marker="; Written by scripts/demo-remote.sh for the demo remote-signature service; removed when it stops."

python=/usr/bin/python3
[[ -x $python ]] || python=python3

deployment_file() { echo "$(dirname "$1")/telvarsign-deployment.ini"; }

ours() { [[ -f $1 ]] && head -1 "$1" | grep -qxF "$marker"; }

server_pid() {
  # The PID of the running demo service, when there is one.
  local pid
  pid=$(cat "$state/server.pid" 2>/dev/null) || return 1
  [[ $pid =~ ^[0-9]+$ ]] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "$server --state-dir $state " &&
    echo "$pid"
}

stop_server() {
  local pid
  pid=$(server_pid) || { rm -f "$state/server.pid"; return 0; }
  kill -TERM "$pid"
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$state/server.pid"
}

json_field() { "$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$1" "$2"; }

# launch_server NAME ARGS...: starts the service with --state-dir and ARGS, waits for its ready file;
# on failure says why (NAME names it) and returns 1.
launch_server() {
  local name=$1
  shift
  rm -f "$state/ready.json"
  "$python" "$server" --state-dir "$state" "$@" >"$state/server.out" 2>&1 &
  echo $! >"$state/server.pid"
  for _ in $(seq 300); do
    [[ -f $state/ready.json ]] && return 0
    if ! kill -0 "$(cat "$state/server.pid")" 2>/dev/null; then
      echo "$name did not start:" >&2
      cat "$state/server.out" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "$name is not ready" >&2
  stop_server
  return 1
}
