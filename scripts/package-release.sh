#!/usr/bin/env bash
# Makes the release archive of an installed tree for the updater:
#   scripts/package-release.sh BUILD_DIR VERSION OUT_DIR
# writes OUT_DIR/kestil-VERSION-linux-ARCH.tar.gz: the tree that `cmake --install` makes
# (bin/kestil, share/kestil/resources, the desktop launcher, the icon) plus
# share/kestil/release-version, the marker that lets an installation of this tree replace
# itself with a newer release. VERSION must be the version the program in BUILD_DIR was built
# as (ui/package.json): an installation whose program reports an older version than its
# release would be offered that same release again and again.
# Unpack it into a folder of its own (for example ~/.local/opt/kestil), never into a
# shared prefix. To publish it, sign it with minisign, naming the version in the
# trusted comment:  minisign -S -s KEY -m ARCHIVE -t "version:VERSION"
# and list the archive's URL with the base64 text of the .minisig file under the
# platform key "linux-ARCH-tar" in the release manifest.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 BUILD_DIR VERSION OUT_DIR" >&2; exit 2; }
build=$1 version=$2 out=$3
case "$version" in
  *[!0-9A-Za-z.+-]*|"") echo "not a release version: $version" >&2; exit 2 ;;
esac
header="$build/generated/app_version.h"
built=$(sed -n 's/^inline constexpr const char\* kAppVersion = "\(.*\)";$/\1/p' "$header" 2>/dev/null || true)
[ -n "$built" ] || { echo "no built program in $build (missing $header): build it first" >&2; exit 2; }
if [ "$version" != "$built" ]; then
  echo "the program in $build is version $built, not $version: set the version in ui/package.json and build again" >&2
  exit 2
fi
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/tree" >/dev/null
mkdir -p "$stage/tree/share/kestil"
printf '%s\n' "$version" > "$stage/tree/share/kestil/release-version"
mkdir -p "$out"
archive="$out/kestil-$version-linux-$(uname -m).tar.gz"
tar --owner=0 --group=0 --numeric-owner --sort=name -C "$stage/tree" -czf "$archive" .
echo "$archive"
