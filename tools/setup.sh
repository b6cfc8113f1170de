#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian 12 machine.
set -euo pipefail

PACKAGES=(
  cmake make g++ pkg-config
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

# The text locale of the Python binding.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.gb18030$'; then
  echo "setup: generating the zh_CN.GB18030 locale"
  # -c writes the locale despite warnings, and then exits non-zero.
  $SUDO localedef -c -i zh_CN -f GB18030 zh_CN.GB18030 || true
  if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.gb18030$'; then
    echo "setup: the zh_CN.GB18030 locale could not be generated" >&2
    exit 1
  fi
fi
