#!/usr/bin/env bash
# The Debian package as a user gets it: cpack builds it from the build tree,
# dpkg-deb unpacks it into a scratch root, and the demo shipped in it runs with
# the unpacked quillox and quillox-sim against each other.
# Usage: unpacked_demo.sh cpack build-directory
set -euo pipefail
cpack=$1
build=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  exit 1
fi
debs=("$scratch"/out/quillox_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "FAIL: cpack made no single quillox_*.deb: $(ls "$scratch/out")"
  exit 1
fi
deb=${debs[0]}
echo "== $(basename "$deb")"
dpkg-deb -f "$deb" Package Version Architecture Maintainer Depends Section
[ "$(dpkg-deb -f "$deb" Package)" = quillox ] || fail "Package is not quillox"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"
# dpkg-shlibdeps found the C and C++ run-time libraries the programs link.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6; do
  [[ $depends == *"$library "* || $depends == *"$library," || $depends == *"$library" ]] || fail "Depends lacks $library: $depends"
done

echo "== files"
files=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
echo "$files"
outside=$(echo "$files" | grep -v -E '^\./(usr/)?$|^\./usr/' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/quillox usr/bin/quillox-sim \
            usr/share/man/man1/quillox.1.gz usr/share/man/man1/quillox-sim.1.gz \
            usr/share/doc/quillox/examples/demo.sh usr/share/doc/quillox/examples/demo.qlx; do
  [ -e "$root/$file" ] || fail "$file missing"
done
[ -x "$root/usr/bin/quillox" ] && [ -x "$root/usr/bin/quillox-sim" ] && [ -x "$root/usr/share/doc/quillox/examples/demo.sh" ] ||
  fail "programs or demo.sh not executable"
if command -v groff >/dev/null; then
  for page in "$root"/usr/share/man/man1/*.gz; do
    warnings=$(gzip -dc "$page" | groff -ww -man -z 2>&1)
    [ -z "$warnings" ] || fail "$(basename "$page") renders with warnings: $warnings"
  done
fi
[ $failures -eq 0 ] || exit 1

# The installed demo, run as a user of the package would: no argument, the
# programs found on PATH.
export PATH="$root/usr/bin:$PATH"
echo "== $root/usr/share/doc/quillox/examples/demo.sh with $(command -v quillox) and $(command -v quillox-sim)"
"$root/usr/share/doc/quillox/examples/demo.sh"
