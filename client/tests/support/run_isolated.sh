#!/bin/sh
# Runs one test program with a home, configuration and temporary directory of its own, removed
# afterwards, so settings and downloaded files never touch the user's or another test's.
set -u
root=$(mktemp -d) || exit 1
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/tmp"
HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
  XDG_CACHE_HOME="$root/cache" TMPDIR="$root/tmp" "$@"
status=$?
rm -rf "$root"
exit $status
