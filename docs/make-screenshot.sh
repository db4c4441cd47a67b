#!/usr/bin/env bash
# Takes docs/main-window.png: starts the program under Xvfb with a private data folder, a
# configuration and two PDF files on its command line ("Apri con"), waits for the start screen to
# close and grabs the main window with the two files in its list; then
# docs/account-window.png, the window a Telvar user without an account meets at start. Then, with the demo
# signing device (root, or sudo for its PC/SC service, like scripts/demo-device.sh), takes
# docs/appearance-window.png, docs/device-window.png and docs/placement-window.png: the PAdES type,
# the appearance and device windows from the SetUp menu, and a PDF signed through the placement
# window, driven with xdotool.
# Usage: docs/make-screenshot.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d)
cleanup() {
  # The demo run is a session of its own (its PC/SC service, card and program): end all of it.
  [[ -n ${demo:-} ]] && kill -- -"$demo" 2>/dev/null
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
cp "$root/tests/fixtures/pdf/classic.pdf" "$work/Contratto.pdf"
cp "$root/tests/fixtures/pdf/landscape.pdf" "$work/Planimetria.pdf"
XDG_RUNTIME_DIR=$work/run XDG_DATA_HOME=$work/data QT_QPA_PLATFORM=xcb "$work/bin/telvarsign" \
  "$work/Contratto.pdf" "$work/Planimetria.pdf" &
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
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
app=

# ---- the account window: the Telvar type without an account opens it at start
printf '[Update]\nSoftwareListUrl=https://127.0.0.1:1/download/new_software_list.txt\n' \
  >>"$work/bin/telvarsign-deployment.ini"
printf '[Application]\r\nIniVer=1\r\nTipoFirma=1\r\nTipoSSCD=3\r\n' >"$work/data/TelvarSign/ZivaRuzivad.ini"
XDG_RUNTIME_DIR=$work/run XDG_DATA_HOME=$work/data QT_QPA_PLATFORM=xcb "$work/bin/telvarsign" &
app=$!
account=
for _ in $(seq 150); do
  account=$(xwininfo -root -tree | awk '/"Configurazione Servizio"/{print $1; exit}')
  [[ -n $account ]] && break
  sleep 0.2
done
[[ -n $account ]] || { echo "no account window" >&2; exit 1; }
sleep 1
xdotool type --delay 20 mario_rossi
xdotool key Tab
xdotool type --delay 20 'Segreto1!'
sleep 0.5
import -window "$account" "$root/docs/account-window.png"
echo "wrote $root/docs/account-window.png"
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
app=

# ---- the stamp windows, with the demo signing device
[[ $(id -u) -eq 0 ]] || sudo -n true 2>/dev/null ||
  { echo "the stamp windows need the demo device (root or sudo); skipped"; exit 0; }
mkdir -p "$work/data2"
# The demo device writes its first configuration; the program starts on the PAdES type.
cat >"$work/bin/start-pades" <<EOS
#!/usr/bin/env bash
sed -i 's/^TipoFirma=.*\r\$/TipoFirma=2\r/' "$work/data2/TelvarSign/ZivaRuzivad.ini"
exec "$work/bin/telvarsign"
EOS
chmod +x "$work/bin/start-pades"
XDG_RUNTIME_DIR=$work/run XDG_DATA_HOME=$work/data2 QT_QPA_PLATFORM=xcb setsid \
  "$root/scripts/demo-device.sh" run "$build" "$work/bin/start-pades" >"$work/demo.log" 2>&1 &
demo=$!
# Finds a window by the start of its title; prints its id and its position.
find_window() {
  local id=
  for _ in $(seq 150); do
    id=$(xwininfo -root -tree | awk -v t="\"$1" 'index($0, t) {print $1; exit}')
    [[ -n $id ]] && break
    sleep 0.2
  done
  [[ -n $id ]] || { echo "no window \"$1\"" >&2; cat "$work/demo.log" >&2; exit 1; }
  echo "$id $(xwininfo -id "$id" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}')"
}
click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-0.5}"; }
read -r main mx my < <(find_window "TelvarSign  ")
sleep 4
click $((mx + 63)) $((my + 8))       # SetUp
click $((mx + 90)) $((my + 29)) 2    # Configurazione aspetto firma pdf
read -r conf _ _ < <(find_window "TelvarSign Configurazione aspetto")
import -window "$conf" "$root/docs/appearance-window.png"
echo "wrote $root/docs/appearance-window.png"
xdotool key Escape
sleep 1
click $((mx + 63)) $((my + 8))       # SetUp
click $((mx + 90)) $((my + 50)) 2    # Configurazione Firma Digitale
read -r device _ _ < <(find_window "TelvarSign Configurazione certificato")
sleep 1
import -window "$device" "$root/docs/device-window.png"
echo "wrote $root/docs/device-window.png"
xdotool key Escape
sleep 1
click $((mx + 20)) $((my + 8))       # File
click $((mx + 68)) $((my + 29)) 2    # Selezionare i file da firmare
find_window "Selezionare massimo" >/dev/null
sleep 1
xdotool type --delay 20 "$work/Contratto.pdf"
xdotool key Return
sleep 3
click $((mx + 610)) $((my + 35)) 1   # consent
click $((mx + 651)) $((my + 35)) 2   # sign
find_window "TelvarSign Inserimento Pin" >/dev/null
xdotool type --delay 30 12345678
xdotool key Return
read -r place px py < <(find_window "Selezionare la posizione")
sleep 1
# Move the stamp up and to the right, then make it a little larger.
xdotool mousemove $((px + 300)) $((py + 200)) mousedown 1 mousemove $((px + 310)) $((py + 280)) \
  mousemove $((px + 290)) $((py + 320)) mouseup 1
sleep 0.3
xdotool mousemove $((px + 300)) $((py + 300)) mousedown 1 mousemove $((px + 330)) $((py + 302)) \
  mousemove $((px + 360)) $((py + 305)) mouseup 1
sleep 0.5
import -window "$place" "$root/docs/placement-window.png"
echo "wrote $root/docs/placement-window.png"
