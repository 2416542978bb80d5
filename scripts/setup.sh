#!/usr/bin/env bash
# Installs what building and testing varnic needs, where it is missing
# (Debian or Ubuntu, as root or with sudo).
set -euo pipefail

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
updated=0
apt_install() {
  echo "Installing: $*"
  if [ "$updated" -eq 0 ]; then
    $sudo apt-get update
    updated=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "$@"
}

packages=(cmake make g++ libgtest-dev libbenchmark-dev libmeschach-dev librsvg2-bin libpng-dev clang
  libopenmpi-dev openmpi-bin)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then apt_install "${missing[@]}"; fi

# The fuzz targets need clang's libFuzzer runtime, which Debian packages per
# clang version: libclang-rt-N-dev from clang 14 on, libclang-common-N-dev
# before. Ask the installed clang for its version rather than naming one.
fuzzer_links() {
  echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer -o /dev/null - >/dev/null 2>&1
}
if ! fuzzer_links; then
  version=$(clang -dumpversion | cut -d. -f1)
  if [ "$updated" -eq 0 ]; then
    $sudo apt-get update
    updated=1
  fi
  for p in "libclang-rt-$version-dev" "libclang-common-$version-dev"; do
    if apt-cache show "$p" >/dev/null 2>&1; then
      apt_install "$p"
      fuzzer_links && break
    fi
  done
  fuzzer_links || { echo "setup: no libFuzzer runtime found for clang $version" >&2; exit 1; }
fi
