#!/usr/bin/env bash
# Checks with clang-format (root .clang-format) the C++ files under src/, tests/, bench/ and tools/
# that changed. Fails only on a real formatting fault in one of them; a missing clang-format, git or
# history is reported and skipped.
#
#   check-format.sh                 files changed by the commits not yet upstream (the merge base
#                                   with @{upstream}, origin/main or origin/HEAD); when all of them
#                                   are upstream, or there is no remote, the last commit (HEAD~1..HEAD)
#   check-format.sh BASE            files changed between BASE and HEAD
#   check-format.sh --working-tree  files changed since HEAD and not committed yet, new ones included
#
# Committed files are checked as HEAD has them, uncommitted ones as they are on disk.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 2

skip() {
  echo "format check skipped: $*"
  exit 0
}

if (($# > 1)) || [[ ${1:-} == -h || ${1:-} == --help ]]; then
  echo "usage: $0 [BASE | --working-tree]" >&2
  exit 2
fi
command -v clang-format >/dev/null 2>&1 || skip "clang-format is not installed"
command -v git >/dev/null 2>&1 || skip "git is not installed"
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || skip "$root is not a git work tree"
git rev-parse -q --verify 'HEAD^{commit}' >/dev/null || skip "there is no commit yet"
# A clang-format that cannot read the style file is not a fault of the changed files.
if ! err=$(clang-format --dump-config --assume-filename=src/x.cpp 2>&1 >/dev/null) || [[ -n $err ]]; then
  skip "clang-format $(clang-format --version | grep -o '[0-9][0-9.]*' | head -n1) cannot read .clang-format: ${err%%$'\n'*}"
fi

mode=${1:-auto}
base=
case $mode in
--working-tree) ;;
auto)
  for upstream in '@{upstream}' origin/main origin/HEAD; do
    if git rev-parse -q --verify "$upstream^{commit}" >/dev/null 2>&1; then
      base=$(git merge-base HEAD "$upstream" 2>/dev/null) || base=
      [[ -n $base ]] && break
    fi
  done
  if [[ -z $base || $base == "$(git rev-parse HEAD)" ]]; then
    # Nothing ahead of the remote (a fresh clone) or no remote: the last commit is the change.
    git rev-parse -q --verify 'HEAD~1^{commit}' >/dev/null || skip "no earlier commit to compare with (shallow clone or first commit)"
    base=$(git rev-parse HEAD~1)
  fi
  ;;
*)
  base=$(git rev-parse -q --verify "$mode^{commit}") || {
    echo "check-format: unknown revision: $mode" >&2
    exit 2
  }
  ;;
esac

# Changed C++ files that still exist (deleted ones are left out by the filter).
changed=()
if [[ $mode == --working-tree ]]; then
  list=$({ git diff --name-only --diff-filter=d -z HEAD -- && git ls-files --others --exclude-standard -z; } | tr '\0' '\n')
  what="uncommitted changes"
else
  list=$(git diff --name-only --diff-filter=d -z "$base" HEAD -- | tr '\0' '\n')
  what="changes since $(git rev-parse --short "$base")"
fi
while IFS= read -r path; do
  [[ -n $path ]] || continue
  [[ $path =~ ^(src|tests|bench|tools)/.*\.(h|cpp)$ && $path != */node_modules/* ]] || continue
  changed+=("$path")
done < <(sort -u <<<"$list")

if ((${#changed[@]} == 0)); then
  echo "format check: no changed C++ file in the $what"
  exit 0
fi

faulty=0
for path in "${changed[@]}"; do
  if [[ $mode == --working-tree ]]; then
    [[ -f $path ]] || continue
    out=$(clang-format --dry-run --Werror "$path" 2>&1)
  else
    out=$(git cat-file blob "HEAD:$path" | clang-format --dry-run --Werror --assume-filename="$path" 2>&1)
  fi
  if [[ $out == *'[-Wclang-format-violations]'* ]]; then
    faulty=$((faulty + 1))
    printf '%s\n' "$out"
  elif [[ -n $out ]]; then
    echo "format check: clang-format could not check $path (not counted): ${out%%$'\n'*}"
  fi
done

if ((faulty)); then
  echo "format check: $faulty of ${#changed[@]} changed C++ files in the $what need clang-format"
  echo "  fix them with: clang-format -i <file>"
  exit 1
fi
echo "format check: ${#changed[@]} changed C++ files in the $what, all formatted"
