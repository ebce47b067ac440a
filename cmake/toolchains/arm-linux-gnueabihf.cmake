# Cross build for 32-bit ARM with hardware floating point, Debian
# architecture armhf (ARMv7, Thumb-2; 32-bit long, size_t and time_t):
#
#   cmake -S . -B build/cross-armhf \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
#
# scripts/cross-test armhf does this, and runs the tests under qemu-arm.
set(CROSS_TRIPLET arm-linux-gnueabihf)
set(CROSS_PROCESSOR arm)
set(CROSS_QEMU qemu-arm)
set(CROSS_DEBIAN_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
