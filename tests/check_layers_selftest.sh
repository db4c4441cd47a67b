#!/usr/bin/env bash
# Shows that check_layers.sh passes a tree that keeps the layers and fails each kind of fault.
# tests/fixtures/layers/good/src is a small tree that keeps them; each tests/fixtures/layers/bad/<case>
# adds one faulty file to it and names, in "expected", the line the check must print for it.
# Each case runs with the installed QtWidgets headers and with the built-in list of widget headers.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
check=$here/check_layers.sh
fixtures=$here/fixtures/layers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}

for widgets in installed builtin; do
  if [[ $widgets == builtin ]]; then export QT_WIDGETS_INCLUDE_DIR=$work/none; fi

  rm -rf "$work/src" && cp -R "$fixtures/good/src" "$work/src"
  if out=$(cd "$work" && bash "$check" src); then
    echo "ok   good tree ($widgets): $out"
  else
    fail "good tree ($widgets) did not pass:"$'\n'"$out"
  fi

  for case_dir in "$fixtures"/bad/*/; do
    name=$(basename "$case_dir")
    expected=$(cat "$case_dir/expected")
    rm -rf "$work/src" && cp -R "$fixtures/good/src" "$work/src" && cp -R "$case_dir/src/." "$work/src/"
    out=$(cd "$work" && bash "$check" src)
    rc=$?
    if ((rc != 1)); then
      fail "$name ($widgets): exit status $rc instead of 1"$'\n'"$out"
    elif ! grep -qxF -- "$expected" <<<"$out"; then
      fail "$name ($widgets): missing line: $expected"$'\n'"$out"
    else
      echo "ok   $name ($widgets): $expected"
    fi
  done
done

if ((failures)); then
  echo "layer check self-test: $failures failure(s)"
  exit 1
fi
echo "layer check self-test: all cases behave"
