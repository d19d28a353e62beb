#!/usr/bin/env bash
# Peers that the benchmarks measure us against. Not needed to build, test or run the application.
set -euo pipefail
# OpenCV's contrib modules (the DCT denoiser peer) come only with the full OpenCV development set.
PACKAGES=(luminance-hdr hugin-tools enfuse pfstools pfstmo libopencv-contrib-dev)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
