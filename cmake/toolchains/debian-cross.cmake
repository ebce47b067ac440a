# Shared part of the Debian cross toolchains in this directory. The file
# that includes it sets CROSS_TRIPLET (the GNU triplet of the target, which
# is also its Debian multiarch directory), CROSS_PROCESSOR and CROSS_QEMU
# (qemu's user-mode emulator for the target) and CROSS_DEBIAN_ARCH (the
# target's Debian architecture, for the packages).
#
# The compilers are Debian's cross compilers (g++-<triplet>); the target's
# libraries and headers are the ordinary -dev packages of the target
# architecture, installed through multiarch (libdbus-1-dev:arm64, ...) into
# /usr/lib/<triplet> and /usr/include/<triplet>, where the cross compilers
# look by themselves. `scripts/setup cross` installs all of it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CROSS_PROCESSOR})
set(CMAKE_LIBRARY_ARCHITECTURE ${CROSS_TRIPLET})

set(CMAKE_C_COMPILER ${CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLET}-g++)

# Debian's <triplet>-pkg-config reads only the target's .pc files, so
# pkg_check_modules(dbus-1) finds the target's libdbus and never the build
# machine's.
set(PKG_CONFIG_EXECUTABLE ${CROSS_TRIPLET}-pkg-config CACHE FILEPATH "pkg-config for the target")

# CTest and gtest_discover_tests run the target's test programs under qemu.
# The target's dynamic loader and libraries are where multiarch put them,
# so qemu needs no sysroot of its own.
find_program(CROSS_EMULATOR NAMES ${CROSS_QEMU} ${CROSS_QEMU}-static)
if(CROSS_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CROSS_EMULATOR})
endif()
