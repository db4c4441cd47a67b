#!/usr/bin/env bash
# The demo signing device, for machines without a smart card: a SoftHSM token ("FIRMA", PIN 12345678,
# with a demo CA) behind a virtual card in a private one-reader pcscd, so the program finds a card,
# chooses its PKCS#11 driver from the ATR table and signs exactly as with a real card.
#
#   demo-device.sh needed            exit 0 when no real device is configured or present
#   demo-device.sh run BUILD PROGRAM  prepare the demo device and run PROGRAM with it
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
  if [[ $(id -u) -ne 0 ]]; then
    echo "The demo signing device needs root for its private PC/SC service; starting without it." >&2
    exec "$program"
  fi
  prepare
  driver=$(find "$build" -name libtelvar_ifd_onereader.so -print -quit)
  [[ -n $driver ]] || { echo "demo-device: the one-reader driver was not built" >&2; exit 1; }
  export SOFTHSM2_CONF=$demo/softhsm2-FIRMA.conf
  echo "Demo signing device ready: token FIRMA, PIN 12345678."
  exec "$root/tests/fixtures/pcsc/pcscd-harness.sh" run single "$data/demo-device/pcsc" "$driver" -- \
    bash -c '"$1" card "$TELVAR_TEST_PCSC_DIR" 0 "$2" >/dev/null 2>&1 &
             card=$!
             "$3"; status=$?
             kill "$card" 2>/dev/null; wait "$card" 2>/dev/null
             exit $status' demo "$root/tests/fixtures/pcsc/pcscd-harness.sh" "$atr" "$program"
  ;;
*)
  sed -n '2,10p' "$0" >&2
  exit 2
  ;;
esac
