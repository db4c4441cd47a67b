#!/usr/bin/env bash
# The demo archive service, for trying the Telvar signature type without an account: the project's
# local archive server (tests/fixtures/servers/archive) with a demo account, running beside the
# program, and the program's deployment settings pointing at it.
#
#   demo-archive.sh start PROGRAM   start the service and add its address to PROGRAM's deployment settings
#   demo-archive.sh stop PROGRAM    stop it (the deployment settings go with the demo remote service's)
#
# Run it after "demo-remote.sh start": it then serves with the same demo TLS authority and adds its
# sections to the deployment file that script wrote; without one it writes the file itself. A
# deployment file of the installation's own is left alone, and the service is then not started.
# The service answers on 127.0.0.1 only, on ports the system chooses; its certificates, log and the
# archived (encrypted) uploads live in demo-archive/ in the data folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
data=${XDG_DATA_HOME:-$HOME/.local/share}/TelvarSign
state=$data/demo-archive
remote_state=$data/demo-remote
server=$root/tests/fixtures/servers/archive/archive_server.py
# shellcheck source=scripts/demo-common.sh
source "$root/scripts/demo-common.sh"

# The demo account: a user code and password the account window accepts as they are.
demo_user=TELVARDEMO
demo_password=Demo-2026a
demo_email=demo@archivio.telvarsign.invalid

start() {
  local program=$1 ini
  ini=$(deployment_file "$program")
  if [[ -f $ini ]] && ! ours "$ini"; then
    echo "demo-archive: $ini holds this installation's own settings; the demo archive is not started." >&2
    return 0
  fi
  install -d -m 0700 "$data" "$state"
  stop_server
  # One demo TLS authority for both demo services: the archive serves with the remote service's
  # certificates when they are there (the server keeps certificates it finds).
  local f
  for f in ca.pem server.pem server.key wronghost.pem wronghost.key signer.key signer.der signer.pem signer-ca.pem; do
    [[ -s $remote_state/$f ]] && install -m 0600 "$remote_state/$f" "$state/$f"
  done
  local version
  version=$(sed -n 's/^project(TelvarSign VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' "$root/CMakeLists.txt")
  cat >"$state/config.json" <<JSON
{
  "users": [{"user": "$demo_user", "password": "$demo_password", "email": "$demo_email", "otps": []}],
  "auto_confirm": true,
  "software_list": "TelvarClient|$version||"
}
JSON
  launch_server "demo-archive: the demo archive" --config "$state/config.json" --quiet || return 1
  local base tmp port
  base=$(json_field "$state/ready.json" base_url)
  port=${base##*:}
  tmp=$(mktemp "$ini.XXXXXX")
  {
    # The program's internet check asks for the demo archive: on a machine without the real
    # services (or offline) the Telvar type can still be tried.
    if ours "$ini"; then
      # The remote demo's settings; archive sections and keys of an earlier start are replaced.
      awk -v port="$port" '
        /^\[/ { skip = ($0 == "[Archive]" || $0 == "[Update]") }
        skip || /^InternetCheck(Host|Port)=/ { next }
        { print }
        $0 == "[Network]" { print "InternetCheckHost=localhost"; print "InternetCheckPort=" port }' "$ini"
    else
      echo "$marker"
      echo "[Network]"
      echo "ExtraCaBundle=$(json_field "$state/ready.json" ca_file)"
      echo "InternetCheckHost=localhost"
      echo "InternetCheckPort=$port"
    fi
    echo "[Archive]"
    echo "DefaultUrl=$base"
    echo "AlternativeUrl=$base"
    echo "[Update]"
    echo "SoftwareListUrl=$(json_field "$state/ready.json" software_list_url)"
  } >"$tmp"
  chmod 0644 "$tmp"
  mv -f "$tmp" "$ini"
  cat <<TEXT
Demo archive service ready (local, for trying the Telvar type only; it keeps the encrypted uploads):
  account: user code $demo_user, password $demo_password (no OTP); new accounts are confirmed at once
TEXT
}

stop() {
  stop_server
  local ini
  ini=$(deployment_file "$1")
  if ours "$ini"; then rm -f "$ini"; fi
}

case ${1:-} in
start) start "${2:?usage: demo-archive.sh start PROGRAM}" ;;
stop) stop "${2:?usage: demo-archive.sh stop PROGRAM}" ;;
*)
  sed -n '2,13p' "$0" >&2
  exit 2
  ;;
esac
