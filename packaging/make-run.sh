#!/bin/sh
# Packs an installed tree into the self-extracting per-user installer.
#   make-run.sh STAGE VERSION OUTPUT
# STAGE is an install prefix of the build (lib/zorva/... and share/...), as `cmake --install` or
# CPack leave it; OUTPUT becomes zorva-setup-VERSION.run.
set -eu
[ $# -eq 3 ] || { echo "usage: make-run.sh STAGE VERSION OUTPUT" >&2; exit 2; }
stage=$1 version=$2 out=$3
case "$version" in
    ''|*[!A-Za-z0-9.+~-]*) echo "make-run.sh: bad version '$version'" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$stage/lib/zorva/quarn_desktop" ] || { echo "make-run.sh: $stage/lib/zorva/quarn_desktop is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/payload/app/share"
cp -a "$stage/lib/zorva/." "$work/payload/app/"
cp -a "$stage/share/applications/com.zorva.Desktop.desktop" "$work/payload/app/share/"
cp -a "$stage/share/icons" "$work/payload/icons"
printf '%s\n' "$version" >"$work/payload/app/VERSION"
tar -C "$work/payload" --owner=0 --group=0 --numeric-owner --sort=name -czf "$work/payload.tar.gz" .
sum=$(sha256sum <"$work/payload.tar.gz" | cut -d ' ' -f 1)
lines=$(($(wc -l <"$here/setup.sh.in") + 1))
sed -e "s/@VERSION@/$version/g" -e "s/@PAYLOAD_LINE@/$lines/" -e "s/@PAYLOAD_SHA256@/$sum/" \
    "$here/setup.sh.in" >"$out.part"
cat "$work/payload.tar.gz" >>"$out.part"
chmod 755 "$out.part"
mv -f "$out.part" "$out"
