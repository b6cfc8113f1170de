#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian 12 machine.
set -euo pipefail

PACKAGES=(
  cmake make ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-dev python3-pytest python3-cryptography python3-venv swig
  libssl-dev
  clang libclang-rt-14-dev
  locales
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Generates a locale unless the machine has it: the name as `locale -a`
# lists it (lower case), the source locale and the character map.
ensure_locale() {
  local listed=$1 input=$2 charmap=$3 name=$2.$3
  if ! locale -a 2>/dev/null | grep -qix "$listed"; then
    echo "setup: generating the $name locale"
    # -c writes the locale despite warnings, and then exits non-zero.
    $SUDO localedef -c -i "$input" -f "$charmap" "$name" || true
    if ! locale -a 2>/dev/null | grep -qix "$listed"; then
      echo "setup: the $name locale could not be generated" >&2
      exit 1
    fi
  fi
}

# The text locale of the Python binding.
ensure_locale zh_CN.gb18030 zh_CN GB18030
# A locale with a decimal comma, under which numbers must still be written and
# read with a point.
ensure_locale de_DE.utf8 de_DE UTF-8
