# shellcheck shell=bash disable=SC2034  # the variables are set for the caller
# Sourced by scripts/cross-test and scripts/package: the pieces of a build
# for one device architecture.
#
#   device_arch ARCH     ARCH: arm64 or armhf (Debian's names)
#
# sets triplet (the GNU triplet, which is also the multiarch directory),
# toolchain (the CMake toolchain file), emulator (qemu's user-mode emulator
# for the target), tree (the build tree, build/cross-ARCH) and configure
# (the CMake arguments of that tree: the toolchain, the Debian prefix /usr
# and multiarch library directory the packages install into, the flags of
# a Debian package build, no benchmarks, which measure the build machine
# rather than the device, and an install step that does not build
# everything first, so that packaging builds only what the packages hold).
device_arch() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  case ${1:-} in
    arm64) triplet=aarch64-linux-gnu emulator=qemu-aarch64 ;;
    armhf) triplet=arm-linux-gnueabihf emulator=qemu-arm ;;
    *) echo "unknown device architecture '${1:-}' (arm64 or armhf)" >&2; return 2 ;;
  esac
  toolchain=$root/cmake/toolchains/$triplet.cmake
  tree=$root/build/cross-$1
  configure=("-DCMAKE_TOOLCHAIN_FILE=$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo
             -DCMAKE_INSTALL_PREFIX=/usr "-DCMAKE_INSTALL_LIBDIR=lib/$triplet" -DBUILD_BENCHMARKS=OFF
             -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DWARNINGS_AS_ERRORS=ON -DDEBIAN_BUILD_FLAGS=ON
             -DSERVICE_PROGRAM_NAME=ipc-service)
}
