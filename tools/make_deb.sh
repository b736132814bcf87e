#!/usr/bin/env bash
# Builds the Debian package oskel_<version>_amd64.deb in OUTDIR from an
# engine binary (`make deb` passes the portable x86-64 build): the engine in
# /usr/games, its manual page in section 6, the README, the copyright and a
# changelog under /usr/share/doc/oskel. Needs dpkg-dev; lintian, when
# installed, checks the result.
#
#   tools/make_deb.sh BINARY OUTDIR
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: tools/make_deb.sh BINARY OUTDIR" >&2; exit 2; }
binary=$(readlink -f "$1")
out=$(mkdir -p "$2" && cd "$2" && pwd)
cd "$(dirname "$0")/.."
[ -x "$binary" ] || { echo "make_deb: $1 is not an executable" >&2; exit 1; }
for tool in dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "make_deb: $tool is missing (apt-get install --no-install-recommends dpkg-dev)" >&2; exit 1; }
done

# The version is the day of the last commit (that day's engine), and its
# short hash where the tree is a checkout.
day=$(git log -1 --format=%cd --date=format:%Y%m%d 2>/dev/null || date -u +%Y%m%d)
hash=$(git rev-parse --short HEAD 2>/dev/null || true)
version="0.${day}${hash:++git${hash}}"
stamp=$(git log -1 --format=%cd --date=rfc2822 2>/dev/null || date -u -R)
# Who answers for the package: DEB_MAINTAINER, else the checkout's git identity.
name=$(git config user.name 2>/dev/null || true)
email=$(git config user.email 2>/dev/null || true)
if [ -n "${DEB_MAINTAINER:-}" ]; then
  maintainer=$DEB_MAINTAINER
elif [ -n "$name" ] && [ -n "$email" ]; then
  maintainer="$name <$email>"
else
  maintainer="Oskel developers <oskel@example.org>"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/debian/oskel
install -d "$root/DEBIAN" "$root/usr/games" "$root/usr/share/man/man6" "$root/usr/share/doc/oskel"
install -m 755 "$binary" "$root/usr/games/oskel"
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root/usr/games/oskel"
gzip -9n <docs/oskel.6 >"$root/usr/share/man/man6/oskel.6.gz"
gzip -9n <README.md >"$root/usr/share/doc/oskel/README.md.gz"
cat >"$root/usr/share/doc/oskel/copyright" <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: oskel

Files: *
Copyright: 2026-2027 the Oskel developers
License: GPL-3+

License: GPL-3+
 This program is free software: you can redistribute it and/or modify it
 under the terms of the GNU General Public License as published by the Free
 Software Foundation, either version 3 of the License, or (at your option)
 any later version.
 .
 On Debian systems, the complete text of the GNU General Public License
 version 3 can be found in "/usr/share/common-licenses/GPL-3".
EOF
printf 'oskel (%s) unstable; urgency=medium\n\n  * Built from the sources of %s.\n\n -- %s  %s\n' \
  "$version" "${hash:-this tree}" "$maintainer" "$stamp" | gzip -9n >"$root/usr/share/doc/oskel/changelog.gz"
chmod 644 "$root/usr/share/doc/oskel/"* "$root/usr/share/man/man6/oskel.6.gz"

# The libraries' minimum versions, read from the binary.
printf 'Source: oskel\n\nPackage: oskel\nArchitecture: amd64\n' >"$scratch/debian/control"
depends=$(cd "$scratch" && dpkg-shlibdeps -O -edebian/oskel/usr/games/oskel 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat >"$root/DEBIAN/control" <<EOF
Package: oskel
Version: $version
Architecture: amd64
Maintainer: $maintainer
Installed-Size: $size
Depends: $depends
Section: games
Priority: optional
Description: UCI chess engine for standard chess and Chess960
 Oskel is a chess engine without a user interface of its own: a chess GUI
 or tournament manager talks to it over the UCI protocol. It searches with
 up to 128 threads sharing one transposition table, evaluates with a
 hand-made evaluation or a neural network of its own (the option Evaluation
 Network, the stronger one), and probes Syzygy endgame tablebases.
EOF
(cd "$root" && find usr -type f -exec md5sum {} + | sort -k2) >"$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

deb=$out/oskel_${version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$deb" >&2 || true
fi
