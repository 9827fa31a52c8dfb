#!/bin/sh
# On a machine that has everything, scripts/deps.sh must leave the package
# manager alone: the everyday start command runs it every time.
# Usage: check-deps.sh SOURCE_DIR
set -eu
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
for tool in apt-get apt sudo; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/called"\nexit 1\n' "$tool" "$tmp" >"$tmp/$tool"
    chmod +x "$tmp/$tool"
done
for mode in "" --test; do
    # shellcheck disable=SC2086
    if ! PATH="$tmp:$PATH" sh "$src/scripts/deps.sh" $mode; then
        echo "check-deps: deps.sh $mode failed" >&2
        exit 1
    fi
done
if [ -s "$tmp/called" ]; then
    echo "check-deps: the package manager was called:" >&2
    cat "$tmp/called" >&2
    exit 1
fi
echo "check-deps: nothing installed, nothing asked"
