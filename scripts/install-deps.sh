#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the application need.
# Idempotent: packages already present are skipped, so `make` can call it every time cheaply.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config clang libclang-rt-14-dev
  # engine libraries
  # only the OpenCV modules we use: the umbrella libopencv-dev (and contrib) would pull in VTK,
  # OpenMPI and every other module; cmake/FindOpenCV.cmake finds the modules without it
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-features2d-dev
  libopencv-flann-dev libopencv-calib3d-dev libopencv-video-dev libopencv-photo-dev
  libopencv-objdetect-dev opencv-data
  libpfs-dev pfstools pfstmo
  libtbb-dev libloki-dev
  # the one vocabulary of the vector code, chosen per processor at run time
  libhwy-dev
  libboost-timer-dev libboost-chrono-dev libboost-system-dev
  libfftw3-dev libtiff-dev libjpeg-dev libpng-dev zlib1g-dev libraw-dev liblcms2-dev liblcms2-utils
  libopenimageio-dev openimageio-tools
  libplist-dev libssl-dev libicu-dev
  ocl-icd-opencl-dev opencl-headers pocl-opencl-icd clinfo
  libdbus-1-dev
  # user interface
  qt6-base-dev libqt6opengl6-dev libgl-dev libglx-dev libxcb1-dev fonts-roboto
  # the canvas draws with OpenGL; under Xvfb Mesa's software renderer stands in for a GPU
  libgl1-mesa-dri
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus dbus-bin
  # the desktop tests: a window manager on the test's display, and XTest for a real pointer and keys
  openbox libxcb-xtest0-dev
  # a peer reader of the camera data that exports carry
  exiv2
  # locale definitions, so the tests can build a decimal-comma locale
  locales
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
