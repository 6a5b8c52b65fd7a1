#!/usr/bin/env bash
# Installs the Debian 12 packages that building, playing and testing need; skips what is there.
set -euo pipefail
PACKAGES=(
  build-essential cmake pkg-config
  clang libclang-rt-14-dev llvm
  libsdl2-dev libsdl2-ttf-dev libsdl2-image-dev fonts-dejavu-core
  libopenal-dev libbox2d-dev nlohmann-json3-dev libcurl4-openssl-dev
  libsqlite3-dev libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth xdotool desktop-file-utils appstream x11-apps netpbm
  # the backend service and its tests: PostgreSQL, its client library, HTTP and signing
  postgresql-15 libpq-dev libboost1.81-dev libsodium-dev
  # the CI presets build with Ninja and link with lld
  ninja-build lld
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
