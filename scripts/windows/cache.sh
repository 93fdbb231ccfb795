# shellcheck shell=bash
# The heavy Windows dependencies, built once from Debian's own source packages and kept outside
# every build tree, so that later builds on the machine reuse them:
#   QUORVANE_CACHE (default /var/cache/quorvane)/<name>-<key>/
# The key covers what decides the result: the source package's version, the build options, the
# toolchain description and the cross compiler's version. A half-built entry never counts: the
# installed tree is moved into place only when its build has finished.
# Sourced by scripts/build-windows; needs root for apt-get (source indexes).

cache_root=${QUORVANE_CACHE:-/var/cache/quorvane}
mingw_triple=x86_64-w64-mingw32

# apt-get source needs deb-src entries. They are derived from the machine's own deb entries (the
# same archives, the same suites), never written down here.
ensure_source_index() {
  local package=$1
  local known
  known=$(apt-cache showsrc "$package" 2>/dev/null || true)
  if grep -q "^Package: $package\$" <<<"$known"; then return; fi
  local list=/etc/apt/sources.list.d/quorvane-deb-src.sources
  local oneline=/etc/apt/sources.list.d/quorvane-deb-src.list
  echo "cache: deriving deb-src entries from the configured deb entries" >&2
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f && $f != "$list" ]] || continue
    grep -Eq '^Types:.*\bdeb\b' "$f" || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f"
    echo
  done >"$list"
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' >"$oneline" || true
  [[ -s $list ]] || rm -f "$list"
  [[ -s $oneline ]] || rm -f "$oneline"
  apt-get update -qq
}

# Unpacks Debian's source package at the given version into $1 (patched as Debian builds it)
# and prints the source tree's path.
fetch_source() {
  local work=$1 package=$2 version=$3
  ensure_source_index "$package" >&2
  rm -rf "$work"
  mkdir -p "$work"
  (cd "$work" && apt-get source -qq "$package=$version") >"$work.log" 2>&1 || {
    cat "$work.log" >&2
    echo "cache: apt-get source $package=$version failed" >&2
    return 1
  }
  find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

installed_version() { dpkg-query -W -f='${Version}' "$1"; }
compiler_version() { "$mingw_triple-g++-posix" -dumpfullversion -dumpversion | head -n 1; }
cache_key() { printf '%s\n' "$@" | sha256sum | cut -c1-16; }
say_took() { echo "cache: $1 took $(($(date +%s) - $2)) s"; }

# --- libsodium (static, for pairsmith.exe and client.exe) -------------------------------------

# Sets sodium_prefix, building it when the cache lacks it.
ensure_libsodium() {
  local version options key
  version=$(installed_version libsodium-dev)
  options="--disable-shared --enable-static CC=$mingw_triple-gcc-posix"
  key=$(cache_key "$version" "$options" "$(compiler_version)")
  sodium_prefix=$cache_root/libsodium-mingw-$key
  if [[ -f $sodium_prefix/lib/libsodium.a && -f $sodium_prefix/include/sodium.h ]]; then
    echo "cache: libsodium $version for MinGW in $sodium_prefix"
    return
  fi
  local started tree work=$cache_root/work/libsodium
  started=$(date +%s)
  mkdir -p "$cache_root/work"
  tree=$(fetch_source "$work" libsodium "$version")
  # Chained with &&: set -e does not act inside a subshell whose status is tested.
  # shellcheck disable=SC2086 # the options are words
  (
    cd "$tree" &&
      # The upstream tarball carries no configure script; Debian regenerates it the same way.
      autoreconf -fi &&
      ./configure --quiet --host=$mingw_triple --prefix="$sodium_prefix.part" $options &&
      make -s -j"$(nproc)" &&
      make -s install
  ) >"$work.build.log" 2>&1 || {
    tail -n 40 "$work.build.log" >&2
    echo "cache: libsodium build failed (log: $work.build.log)" >&2
    return 1
  }
  rm -rf "$sodium_prefix"
  mv "$sodium_prefix.part" "$sodium_prefix"
  rm -rf "$work"
  say_took "libsodium build" "$started"
}

# --- Qt 6 (shared, for client.exe) -----------------------------------------------------------

# Only what the client needs: Core, Gui, Widgets, Network (Schannel TLS), Test and the windows
# platform plugin, with Qt's bundled third-party libraries. Debian's tarball has no wintab or
# sqlite sources, hence no tablet events and no SQL; with direct2d off, directwrite3 must go too
# or qwindows.dll fails to link.
qt_configure_options=(
  -release -opensource -confirm-license
  -xplatform win32-g++ -qt-host-path /usr
  -nomake examples -nomake tests
  -no-opengl -no-dbus -no-icu -no-zstd -no-openssl -schannel
  -qt-zlib -qt-pcre -qt-harfbuzz -qt-freetype -qt-libpng -qt-libjpeg
  -no-feature-sql -no-feature-tabletevent -no-feature-direct2d -no-feature-directwrite3
  -no-feature-concurrent -no-feature-xml -no-feature-printsupport -no-feature-vulkan
)

qt_toolchain() {
  cat <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $mingw_triple-gcc-posix)
set(CMAKE_CXX_COMPILER $mingw_triple-g++-posix)
set(CMAKE_RC_COMPILER $mingw_triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$mingw_triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
TOOLCHAIN
}

# Sets qt_prefix, building it when the cache lacks it (about half an hour on two cores).
ensure_qt() {
  local version key
  # The host's tools (moc, rcc, uic) build the target's code, so the versions must match.
  version=$(installed_version qt6-base-dev)
  key=$(cache_key "$version" "${qt_configure_options[*]}" "$(qt_toolchain)" "$(compiler_version)")
  qt_prefix=$cache_root/qt6-mingw-$key
  if [[ -f $qt_prefix/lib/cmake/Qt6/Qt6Config.cmake && -f $qt_prefix/plugins/platforms/qwindows.dll ]]; then
    echo "cache: Qt $version for MinGW in $qt_prefix"
    return
  fi
  local started tree work=$cache_root/work/qt6-base
  started=$(date +%s)
  echo "cache: building Qt $version for MinGW (about 30 minutes on two cores)"
  mkdir -p "$cache_root/work"
  tree=$(fetch_source "$work" qt6-base "$version")
  qt_toolchain >"$work/toolchain.cmake"
  # Always a fresh build tree: configure in an old one keeps the old choices.
  rm -rf "$work/build" "$qt_prefix.part"
  mkdir -p "$work/build"
  (
    cd "$work/build" &&
      "$tree/configure" -prefix "$qt_prefix.part" "${qt_configure_options[@]}" -- -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake &&
      cmake --build . --parallel "$(nproc)" &&
      cmake --install .
  ) >"$work.build.log" 2>&1 || {
    tail -n 60 "$work.build.log" >&2
    echo "cache: Qt build failed (log: $work.build.log)" >&2
    return 1
  }
  # Qt's installed package files locate themselves from their own path, so the finished tree
  # can be moved into place.
  rm -rf "$qt_prefix"
  mv "$qt_prefix.part" "$qt_prefix"
  rm -rf "$work"
  say_took "Qt build" "$started"
}
