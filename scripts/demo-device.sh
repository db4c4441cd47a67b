#!/usr/bin/env bash
# The demo signing device, for machines without a smart card: a SoftHSM token ("FIRMA", PIN 12345678,
# with a demo CA) behind a virtual card in a private one-reader pcscd, so the program finds a card,
# chooses its PKCS#11 driver from the ATR table and signs exactly as with a real card.
#
#   demo-device.sh needed            exit 0 when no real device is configured or present
#   demo-device.sh run BUILD PROGRAM [FILE...]  prepare the demo device and run PROGRAM with it
#
# As root it runs everything itself; otherwise the private PC/SC service alone runs through sudo.
#
# Everything it keeps lives in the data folder: demo-device/ (token and CA), an added line in
# ATR.TXT, and a first configuration when there is none yet.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
data=${XDG_DATA_HOME:-$HOME/.local/share}/TelvarSign
demo=$data/demo-device
atr="3B 88 80 01 54 45 4C 56 41 52 30 31 10"
atr_hex=${atr// /}
module=/usr/lib/softhsm/libsofthsm2.so

real_device_present() {
  # A card in a reader of the system's PC/SC service, or a device the user configured.
  opensc-tool -l 2>/dev/null | awk 'NR > 2 && $2 == "Yes" { found = 1 } END { exit !found }' && return 0
  local ini=$data/ZivaRuzivad.ini
  [[ -f $ini ]] && ! grep -q "SC_ATR=$atr_hex" "$ini" && ! grep -q '^TipoSSCD=0' "$ini"
}

prepare() {
  install -d -m 0700 "$data"
  if [[ ! -f $demo/softhsm2-FIRMA.conf ]]; then
    echo "Preparing the demo signing device (SoftHSM token FIRMA, PIN 12345678)..."
    rm -rf "$demo"
    "$root/tests/fixtures/hsm/provision.sh" "$demo" "$module" >/dev/null
  fi
  # The card table: the program's own table plus the demo card, mapped to SoftHSM.
  local table=$data/ATR.TXT
  [[ -f $table ]] || cp "$root/resources/ATR.TXT" "$table"
  grep -q "^$atr_hex;" "$table" || printf '%s;%s\r\n' "$atr_hex" "$module" >>"$table"
  # A first configuration that names the demo card; an existing one is left alone. It starts from
  # the file the program writes on its first run (kept exact by the configuration tests).
  local ini=$data/ZivaRuzivad.ini
  if [[ ! -f $ini ]]; then
    sed -e 's/^TipoFirma=1\r$/TipoFirma=3\r/' -e 's/^TipoSSCD=0\r$/TipoSSCD=1\r/' \
        -e 's/^SC_Verificata=0\r$/SC_Verificata=1\r/' -e "s|^SC_ATR=\r\$|SC_ATR=$atr_hex\r|" \
        -e "s|^SC_DriverPKCS11=\r\$|SC_DriverPKCS11=$module\r|" \
        "$root/tests/unit/foundation/tst_configuration_first_run.ini" >"$ini"
    chmod 0600 "$ini"
    local key
    for key in TipoFirma=3 TipoSSCD=1 SC_Verificata=1 "SC_ATR=$atr_hex" "SC_DriverPKCS11=$module"; do
      if ! grep -qxF "$key"$'\r' "$ini"; then
        echo "demo-device: the first configuration did not take $key" >&2
        rm -f "$ini"
        return 1
      fi
    done
  fi
  chmod -R go-rwx "$data"
}

case ${1:-} in
needed)
  ! real_device_present
  ;;
run)
  build=$2 program=$3
  shift 3
  driver=$(find "$build" -name libtelvar_ifd_onereader.so -print -quit 2>/dev/null || true)
  [[ -n $driver ]] || { echo "demo-device: the one-reader driver was not built" >&2; exit 1; }
  harness=$root/tests/fixtures/pcsc/pcscd-harness.sh
  if [[ $(id -u) -eq 0 ]]; then
    prepare
    export SOFTHSM2_CONF=$demo/softhsm2-FIRMA.conf
    echo "Demo signing device ready: token FIRMA, PIN 12345678."
    exec "$harness" run single "$data/demo-device/pcsc" "$driver" -- \
      bash -c '"$1" card "$TELVAR_TEST_PCSC_DIR" 0 "$2" >/dev/null 2>&1 &
               card=$!
               "${@:3}"; status=$?
               kill "$card" 2>/dev/null; wait "$card" 2>/dev/null
               exit $status' demo "$harness" "$atr" "$program" "$@"
  fi
  # Not root: only the private PC/SC service (its own mount and network namespaces) runs through
  # sudo; the token, the data folder and the program stay the user's. The service's socket is
  # open to every user, so the program reaches it from outside.
  have_sudo() { command -v sudo >/dev/null && { sudo -n true 2>/dev/null || sudo -v; }; }
  if ! have_sudo; then
    echo "The demo signing device needs root (sudo) for its private PC/SC service; starting without it." >&2
    exec "$program" "$@"
  fi
  prepare
  export SOFTHSM2_CONF=$demo/softhsm2-FIRMA.conf
  state=$(mktemp -d /tmp/telvarsign-demo-pcsc.XXXXXX)
  chmod 0755 "$state"
  sudo -n "$harness" run single "$state" "$driver" -- \
    bash -c 'chmod 0755 "$TELVAR_TEST_PCSC_DIR" "$TELVAR_TEST_PCSC_DIR/run"
             "$2" card "$TELVAR_TEST_PCSC_DIR" 0 "$3" >/dev/null 2>&1 &
             card=$!
             echo "$TELVAR_TEST_PCSC_DIR" >"$1/ready"
             while [[ ! -e $1/stop ]] && kill -0 "$card" 2>/dev/null; do sleep 0.2; done
             kill "$card" 2>/dev/null; wait "$card" 2>/dev/null
             exit 0' demo "$state" "$harness" "$atr" >"$state/service.log" 2>&1 &
  service=$!
  stop_service() {
    touch "$state/stop" 2>/dev/null || true
    wait "$service" 2>/dev/null || true
    rm -rf "$state" 2>/dev/null || true
  }
  trap stop_service EXIT
  for _ in $(seq 100); do
    [[ -s $state/ready ]] && break
    kill -0 "$service" 2>/dev/null || break
    sleep 0.1
  done
  if [[ ! -s $state/ready ]]; then
    echo "demo-device: the private PC/SC service did not start:" >&2
    cat "$state/service.log" >&2
    exit 1
  fi
  PCSCLITE_CSOCK_NAME=$(cat "$state/ready")/run/pcscd.comm
  export PCSCLITE_CSOCK_NAME
  echo "Demo signing device ready: token FIRMA, PIN 12345678."
  status=0
  "$program" "$@" || status=$?
  exit $status
  ;;
*)
  sed -n '2,10p' "$0" >&2
  exit 2
  ;;
esac
