#!/usr/bin/env bash
# Installs the Debian packages TelvarSign needs to build, run and test. Idempotent; quiet unless
# something fails, or with --say, which names what it installs. Usage:
#   install-deps.sh [runtime|demo|package|test|bench] [--say]
set -euo pipefail

build_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-pdf-dev libqt6svg6
  libssl-dev libxml2-dev libzip-dev libqpdf-dev libzxing-dev nlohmann-json3-dev
  libcurl4-openssl-dev libp11-dev libp11-kit-dev libpcsclite-dev
  qtkeychain-qt6-dev
  fonts-dejavu-core
)
# Qt's own dialogs (the file dialog, standard buttons) in Italian. libsecret: Qt Keychain loads it at
# run time to keep the archive token in the desktop's Secret Service.
runtime_packages=(pcscd opensc qt6-translations-l10n libqt6keychain1 libsecret-1-0)
# The demo signing device of scripts/run.sh: a SoftHSM token behind a virtual card; and the local
# remote-signature service (tests/fixtures/servers/arss) for trying remote signing without an account.
# The standard verifiers scripts/run.sh suggests for the signed files: openssl, pdfsig, xmlsec1.
demo_packages=(softhsm2 opensc pcscd util-linux iproute2 python3 python3-cryptography openssl poppler-utils xmlsec1)
# scripts/package.sh: the Debian package (dpkg-shlibdeps computes its dependencies) and its checks.
package_packages=(dpkg-dev desktop-file-utils appstream lintian)
test_packages=(
  softhsm2 opensc pcscd vsmartcard-vpcd util-linux iproute2 python3 python3-cryptography curl
  xvfb x11-utils imagemagick xauth qt6-translations-l10n
  poppler-utils xmlsec1 qpdf libnss3-tools zip unzip openssl
  clang-format
  dbus gnome-keyring
  nodejs npm
)
# bench/compare: the peers and floors it runs beside the command line (jose comes from tests/js).
bench_packages=(
  softhsm2 opensc openssl libengine-pkcs11-openssl xmlsec1 mupdf-tools poppler-utils qpdf time
  python3 nodejs npm
)

mode=${1:-runtime}
say=false
[[ ${2:-} == --say ]] && say=true
wanted=("${build_packages[@]}" "${runtime_packages[@]}")
case $mode in
demo) wanted+=("${demo_packages[@]}") ;;
package) wanted+=("${demo_packages[@]}" "${package_packages[@]}") ;;
test) wanted+=("${demo_packages[@]}" "${package_packages[@]}" "${test_packages[@]}") ;;
bench) wanted+=("${demo_packages[@]}" "${package_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}") ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  # Node may come from outside Debian on developer machines; a working npm is enough.
  if [[ $pkg == nodejs || $pkg == npm ]] && command -v npm >/dev/null 2>&1; then
    continue
  fi
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  if $say; then
    echo "Installing ${#missing[@]} Debian packages with apt-get${sudo_cmd:+ (through sudo, which may ask for your password)}:"
    echo "  ${missing[*]}" | fold -s -w 96 | sed '2,$s/^/  /'
  fi
  log=$(mktemp)
  if ! { "${sudo_cmd[@]}" apt-get update -qq &&
         DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "install-deps: could not install: ${missing[*]}" >&2
    exit 1
  fi
  rm -f "$log"
  $say && echo "Installed."
elif $say; then
  echo "Every Debian package needed is already installed."
fi
