#!/usr/bin/env bash
# Takes docs/main-window.png: starts the program under Xvfb with a private data folder and a
# configuration, waits for the start screen to close and grabs the main window.
# Usage: docs/make-screenshot.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d)
cleanup() {
  for pid in ${app:-} ${xvfb:-} ${listener:-}; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin" "$work/data/TelvarSign" "$work/run"
chmod 700 "$work/run"
cp "$build/src/telvarsign" "$work/bin/"
# A local listener stands in for the internet check, so no warning covers the window.
python3 -c "
import socket, time
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(5)
print(s.getsockname()[1], flush=True); time.sleep(60)" >"$work/port" &
listener=$!
for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.1; done
printf '[Network]\nInternetCheckHost=127.0.0.1\nInternetCheckPort=%s\n' "$(cat "$work/port")" \
  >"$work/bin/telvarsign-deployment.ini"
printf '[Application]\r\nIniVer=1\r\nTipoFirma=2\r\nTipoSSCD=3\r\n' >"$work/data/TelvarSign/ZivaRuzivad.ini"
Xvfb -displayfd 3 -screen 0 1024x700x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
XDG_RUNTIME_DIR=$work/run XDG_DATA_HOME=$work/data QT_QPA_PLATFORM=xcb "$work/bin/telvarsign" &
app=$!
window=
for _ in $(seq 100); do
  window=$(xwininfo -root -tree | awk '/"TelvarSign  /{print $1; exit}')
  [[ -n $window ]] && break
  sleep 0.1
done
sleep 3   # the start screen closes after two seconds
import -window "$window" "$root/docs/main-window.png"
echo "wrote $root/docs/main-window.png"
