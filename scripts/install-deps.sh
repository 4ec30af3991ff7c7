#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, then builds the
# static wxWidgets base library once per machine (scripts/build-wxbase.sh).
# Quiet when all is present; refreshes the package lists only when something
# is missing.
#
#   install-deps.sh          everything the tests need, for x86_64 and i686
#   install-deps.sh x86_64   only what building the x86_64 package needs
#                            (try-it.sh): no clang, no Ansible, no i686
#                            libraries, no emulator
set -euo pipefail

architectures=("$@")
for arch in "${architectures[@]}"; do
  case $arch in
    x86_64 | i686) ;;
    *) echo "install-deps: unknown architecture $arch (x86_64, i686)" >&2; exit 1 ;;
  esac
done

packages=(
  build-essential cmake pkg-config
  libwxgtk3.2-dev zlib1g-dev
  gettext
  googletest libgtest-dev
  util-linux locales attr
  libarchive-tools unzip zip time
  strace
  nasm dpkg-dev
  gcc-multilib mmdebstrap
)
# Only the test command's stages use these: the sanitized build and the fuzz
# targets (clang), the Ansible role's tests.
if [ ${#architectures[@]} = 0 ]; then
  packages+=(clang libclang-rt-14-dev ansible-core ansible-lint)
fi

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
# The root the shipped programs are built in, and its libraries for the
# architectures asked for (default both); the emulator that runs the i686
# program in the tests.
"$(dirname "$0")/build-old-root.sh" prepare "${architectures[@]}"
if [ ${#architectures[@]} = 0 ] || [[ " ${architectures[*]} " == *" i686 "* ]]; then
  "$(dirname "$0")/fetch-qemu.sh" >/dev/null
fi
