#!/bin/sh
# Runs a linter over the tree's files of one language, found by their ending
# or their first line: the tests "shellcheck" and "pyflakes".
#
#   tests/lint.sh shell shellcheck
#   tests/lint.sh python pyflakes3
set -eu
kind=$1
shift
case $kind in
shell) ending=sh interpreter='(sh|bash|dash)' ;;
python) ending=py interpreter='python3?' ;;
*)
    echo "lint.sh: shell or python, not '$kind'" >&2
    exit 2
    ;;
esac
cd "$(dirname "$0")/.."

list=$(mktemp)
trap 'rm -f "$list"' EXIT
git ls-files | while IFS= read -r file; do
    [ -f "$file" ] || continue
    case $file in
    *."$ending") echo "$file" ;;
    *)
        if head -n1 "$file" | grep -Eq "^#!.*[/ ]$interpreter( |\$)"; then
            echo "$file"
        fi
        ;;
    esac
done >"$list"
if [ ! -s "$list" ]; then
    echo "lint.sh: no $kind files in the tree (not a git checkout?)" >&2
    exit 1
fi
tr '\n' '\0' <"$list" | xargs -0 "$@"
