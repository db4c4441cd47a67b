#!/usr/bin/env bash
# Checks the Debian package without installing it: packs the build tree (or takes the .deb given),
# extracts it into a temporary root and runs what it installed from there.
#   check_package.sh BUILD_DIR [DEB]
# Environment: TELVAR_HSM_DIR (the provisioned SoftHSM tokens, tests/fixtures/hsm) for the
# signatures; without it they are skipped with a note. Exits non-zero at the first failed check.
set -euo pipefail
build=$(cd "$1" && pwd)
deb=${2:-}
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

work=$(mktemp -d)
listener=
program=
cleanup() {
  local pid
  for pid in $program $listener; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

step() { echo "== $*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }

if [[ -z $deb ]]; then
  step "packing the build tree"
  (cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack"; }
  deb=$(find "$work/out" -maxdepth 1 -name 'telvarsign_*.deb' -print -quit)
  [[ -n $deb ]] || fail "cpack made no telvarsign_*.deb"
fi
echo "package: $(basename "$deb")"

step "contents and control fields"
root=$work/root
dpkg-deb -x "$deb" "$root"
for path in usr/bin/telvarsign usr/bin/telvarsign-cli usr/bin/telvarsign-cli-full \
  etc/telvarsign/telvarsign-deployment.ini usr/share/applications/it.telvarsign.TelvarSign.desktop \
  usr/share/metainfo/it.telvarsign.TelvarSign.metainfo.xml usr/share/icons/hicolor/scalable/apps/telvarsign.svg \
  usr/share/doc/telvarsign/ManualeUtente.pdf usr/share/doc/telvarsign/copyright \
  usr/share/doc/telvarsign/changelog.Debian.gz usr/share/man/man1/telvarsign-cli.1.gz; do
  [[ -e $root/$path ]] || fail "the package lacks /$path"
done
control=$(dpkg-deb -f "$deb")
echo "$control" | grep -E '^(Package|Version|Depends):'
# Dependencies computed from the binaries, besides the ones loaded at run time.
echo "$control" | grep -q '^Depends:.*libqt6widgets6' || fail "Depends lacks the Qt libraries the binaries link"
echo "$control" | grep -q '^Depends:.*libpcsclite1' || fail "Depends lacks the PC/SC client loaded at run time"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/telvarsign/telvarsign-deployment.ini ||
  fail "the deployment settings are not a conffile"

step "telvarsign-cli --help from the extracted tree"
"$root/usr/bin/telvarsign-cli" --help >"$work/help.txt"
grep -q '^Usage: telvarsign-cli sign' "$work/help.txt" || fail "unexpected --help output"

if [[ -n ${TELVAR_HSM_DIR:-} && -d $TELVAR_HSM_DIR/token-FIRMA ]]; then
  step "a CAdES and a PAdES signature with a SoftHSM token from the extracted tree"
  # shellcheck disable=SC1091
  source "$TELVAR_HSM_DIR/tokens.env"
  mkdir -p "$work/tokens" "$work/files"
  cp -r "$TELVAR_HSM_DIR/token-FIRMA/." "$work/tokens/"
  printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$work/tokens" \
    >"$work/softhsm2.conf"
  export SOFTHSM2_CONF=$work/softhsm2.conf
  printf 'Contratto di prova\n' >"$work/files/contratto.txt"
  cp "$source_dir/tests/fixtures/pdf/classic.pdf" "$work/files/modulo.pdf"
  export XDG_DATA_HOME=$work/cli-data
  out=$(cd "$work/files" && echo "$HSM_PIN" | "$root/usr/bin/telvarsign-cli" sign --format cades \
    --module "$HSM_MODULE" --pin-stdin contratto.txt) || fail "CAdES signature: $out"
  [[ $out == "OK contratto.txt -> "*contratto_Signed.txt.p7m ]] || fail "CAdES signature: $out"
  openssl cms -verify -inform DER -in "$work/files/contratto_Signed.txt.p7m" -binary -CAfile "$HSM_CA" \
    -purpose any -cades -out "$work/content.txt" 2>"$work/verify.txt" || { cat "$work/verify.txt" >&2; fail "openssl cms -verify"; }
  cmp -s "$work/content.txt" "$work/files/contratto.txt" || fail "the signed content differs from the file"
  # PAdES runs in telvarsign-cli-full, which the lean program must find beside itself.
  out=$(cd "$work/files" && echo "$HSM_PIN" | "$root/usr/bin/telvarsign-cli" sign --format pades \
    --module "$HSM_MODULE" --pin-stdin modulo.pdf) || fail "PAdES signature: $out"
  [[ $out == "OK modulo.pdf -> "*modulo_Signed.pdf ]] || fail "PAdES signature: $out"
  unset XDG_DATA_HOME SOFTHSM2_CONF
else
  echo "note: TELVAR_HSM_DIR is not provisioned; the signatures are skipped"
fi

step "desktop-file-validate, appstreamcli validate"
desktop-file-validate "$root/usr/share/applications/it.telvarsign.TelvarSign.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/it.telvarsign.TelvarSign.metainfo.xml"

step "lintian"
lintian --fail-on error "$deb" | tee "$work/lintian.txt" || fail "lintian found errors"

step "the program from the extracted tree, with two files on its command line"
# The internet check of the start answered by a local listener, through a deployment file beside
# the extracted executable (it takes the place of /etc/telvarsign's).
python3 -c '
import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(16)
print(s.getsockname()[1], flush=True)
while True:
    s.accept()[0].close()
' >"$work/port" &
listener=$!
for _ in $(seq 50); do [[ -s $work/port ]] && break; sleep 0.1; done
printf '[Network]\nInternetCheckHost=127.0.0.1\nInternetCheckPort=%s\n' "$(cat "$work/port")" \
  >"$root/usr/bin/telvarsign-deployment.ini"
data=$work/gui-data/TelvarSign
mkdir -p "$data" "$work/docs"
printf '[Application]\r\nIniVer=1\r\nTipoFirma=3\r\nTipoSSCD=3\r\n' >"$data/ZivaRuzivad.ini"
printf 'uno\n' >"$work/docs/Relazione 2026.txt"
cp "$source_dir/tests/fixtures/pdf/classic.pdf" "$work/docs/Contratto.pdf"
(cd "$work/docs" && XDG_DATA_HOME=$work/gui-data QT_QPA_PLATFORM=${TELVAR_PACKAGE_QPA:-offscreen} \
  exec "$root/usr/bin/telvarsign" "$work/docs/Contratto.pdf" "Relazione 2026.txt" >"$work/gui.out" 2>&1) &
program=$!
log=$data/telvarsign.00.ERROR.log
for _ in $(seq 600); do
  grep -q 'File dalla riga di comando' "$log" 2>/dev/null && break
  kill -0 "$program" 2>/dev/null || { cat "$work/gui.out" >&2; fail "the program ended early"; }
  sleep 0.1
done
grep 'File dalla riga di comando' "$log" || { tail -20 "$log" >&2; fail "the program did not open its command-line files"; }
grep -q 'File dalla riga di comando: 2; in lista: Contratto.pdf | Relazione 2026.txt' "$log" ||
  fail "the list does not show the two files"
echo "package checks passed"
