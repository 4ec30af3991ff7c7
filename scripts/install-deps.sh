#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, then builds the
# static wxWidgets base library once per machine (scripts/build-wxbase.sh).
# Quiet when all is present; refreshes the package lists only when something
# is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libwxgtk3.2-dev zlib1g-dev
  gettext
  googletest libgtest-dev
  util-linux locales attr
  clang libclang-rt-14-dev
  libarchive-tools unzip zip time
  strace
  nasm dpkg-dev
  gcc-multilib mmdebstrap
  ansible-core ansible-lint
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  if [ "$(id -u)" != 0 ]; then
    echo "install-deps: missing packages (${missing[*]}); run this script as root" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # apt's output is shown only when the install fails.
  log=$(mktemp)
  if ! apt-get install -y -qq --no-install-recommends "${missing[@]}" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "install-deps: apt-get install failed" >&2
    exit 1
  fi
  rm -f "$log"
fi

# Static libraries built from Debian's source packages, cached outside the clone.
"$(dirname "$0")/build-isal.sh" >/dev/null
"$(dirname "$0")/build-wxbase.sh"
# The root the shipped programs are built in, and its libraries for both
# architectures; the emulator that runs the i686 one in the tests.
"$(dirname "$0")/build-old-root.sh" prepare
"$(dirname "$0")/fetch-qemu.sh" >/dev/null
