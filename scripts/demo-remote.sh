#!/usr/bin/env bash
# The demo remote-signature service, for trying remote and automatic signing without an account: the
# project's local ARSS server (tests/fixtures/servers/arss) with a demo user, running beside the
# program, and the program's deployment settings pointing at it.
#
#   demo-remote.sh start PROGRAM   start the service and write PROGRAM's deployment settings
#   demo-remote.sh stop PROGRAM    stop it and remove the deployment settings it wrote
#   demo-remote.sh first-config    when there is no configuration yet, write one naming the remote device
#
# The service answers on 127.0.0.1 only, on ports the system chooses. Its certificates, log and
# signing key live in demo-remote/ in the data folder. A deployment file that this script did not
# write is left alone, and the service is then not started: that installation has its own addresses.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
data=${XDG_DATA_HOME:-$HOME/.local/share}/TelvarSign
state=$data/demo-remote
server=$root/tests/fixtures/servers/arss/arss_server.py
# shellcheck source=scripts/demo-common.sh
source "$root/scripts/demo-common.sh"

# The demo identities. The OTP is fixed and serves every batch; the automatic domain and one-time
# value are the program's built-in deployment values.
demo_user=demo
demo_password=Demo1234
demo_domain=demo
demo_otp=12345678
demo_delegate=delegato
demo_delegate_password=Delega1234
# The automatic signature sends the part of the configured names before the at-sign (a name without
# one sends nothing), so the configuration and the printed names carry a domain.
demo_automatic_domain=demo.telvarsign.it

start() {
  local program=$1 ini
  ini=$(deployment_file "$program")
  if [[ -f $ini ]] && ! ours "$ini"; then
    echo "demo-remote: $ini holds this installation's own settings; the demo remote service is not started." >&2
    return 0
  fi
  install -d -m 0700 "$data" "$state"
  stop_server
  cat >"$state/config.json" <<JSON
{
  "remote_users": [{"user": "$demo_user", "password": "$demo_password", "domain": "$demo_domain",
                    "otps": ["$demo_otp"], "otp_single_use": false}],
  "automatic_users": [{"user": "$demo_user", "delegate": "$demo_delegate",
                       "delegate_password": "$demo_delegate_password", "domain": "faOmbrixAuto",
                       "otp": "qubex"}]
}
JSON
  local args=(--config "$state/config.json" --quiet)
  # Signatures chain to the demo device's CA when that exists, so one CA covers both demo devices.
  [[ -f $data/demo-device/ca.key ]] && args+=(--signer-ca-dir "$data/demo-device")
  launch_server "demo-remote: the demo remote service" "${args[@]}" || return 1
  local tmp
  tmp=$(mktemp "$ini.XXXXXX")
  {
    echo "$marker"
    echo "[RemoteSignature]"
    echo "ProviderUrl=$(json_field "$state/ready.json" provider_base)"
    echo "RelayUrl=$(json_field "$state/ready.json" relay_base)"
    echo "[Network]"
    echo "ExtraCaBundle=$(json_field "$state/ready.json" ca_file)"
  } >"$tmp"
  chmod 0644 "$tmp"
  mv -f "$tmp" "$ini"
  cat <<TEXT
Demo remote signature service ready (local, for trying only; its signatures chain to a demo CA):
  remote signature:    user $demo_user, password $demo_password, domain $demo_domain, OTP $demo_otp (valid for every batch)
  automatic signature: user $demo_user@$demo_automatic_domain, delegate $demo_delegate@$demo_automatic_domain, delegate password $demo_delegate_password
TEXT
}

stop() {
  local ini
  ini=$(deployment_file "$1")
  stop_server
  if ours "$ini"; then rm -f "$ini"; fi
}

first_config() {
  # A first configuration that names the remote device with the demo user; an existing one is left
  # alone. It starts from the file the program writes on its first run (kept exact by its tests).
  local ini=$data/ZivaRuzivad.ini
  [[ -f $ini ]] && return 0
  install -d -m 0700 "$data"
  sed -e 's/^TipoFirma=1\r$/TipoFirma=3\r/' -e 's/^TipoSSCD=0\r$/TipoSSCD=2\r/' \
      -e 's/^FR_Verificata=0\r$/FR_Verificata=1\r/' -e "s/^FR_UserName=\r\$/FR_UserName=$demo_user\r/" \
      -e "s/^FR_Dominio=\r\$/FR_Dominio=$demo_domain\r/" -e "s/^FA_User=\r\$/FA_User=$demo_user@$demo_automatic_domain\r/" \
      -e "s/^FA_Delegato=\r\$/FA_Delegato=$demo_delegate@$demo_automatic_domain\r/" \
      "$root/tests/unit/foundation/tst_configuration_first_run.ini" >"$ini"
  chmod 0600 "$ini"
  local key
  for key in TipoFirma=3 TipoSSCD=2 FR_Verificata=1 "FR_UserName=$demo_user" "FR_Dominio=$demo_domain" \
             "FA_User=$demo_user@$demo_automatic_domain" "FA_Delegato=$demo_delegate@$demo_automatic_domain"; do
    if ! grep -qxF "$key"$'\r' "$ini"; then
      echo "demo-remote: the first configuration did not take $key" >&2
      rm -f "$ini"
      return 1
    fi
  done
}

case ${1:-} in
start) start "${2:?usage: demo-remote.sh start PROGRAM}" ;;
stop) stop "${2:?usage: demo-remote.sh stop PROGRAM}" ;;
first-config) first_config ;;
*)
  sed -n '2,12p' "$0" >&2
  exit 2
  ;;
esac
