# The flags a Debian package is built with, every hardening feature on
# (dpkg-buildflags with DEB_BUILD_MAINT_OPTIONS=hardening=+all), for a tree
# whose programs are packaged or tested as the packages ship them:
# scripts/package, scripts/cross-test and scripts/test's normal tree
# configure with -DDEBIAN_BUILD_FLAGS=ON. What they give:
#
#   PIE                          (the compiler's default on Debian)
#   -fstack-protector-strong     a canary in every function with a local
#                                array or a local whose address is taken
#   -D_FORTIFY_SOURCE=2          the C library's checked string, memory and
#                                output functions where sizes are known
#   -fstack-clash-protection     large stack frames probed page by page
#   -fcf-protection (x86),       control-flow marks the processor checks
#   -mbranch-protection=standard (arm64)
#   -z relro -z now              every relocation resolved at start-up,
#                                then made read-only
#   -ffile-prefix-map=SOURCE=.   no build path in the binaries (dpkg calls
#                                it fixfilepath)
#
# Debian 12's dpkg-buildflags predates its stack-clash and control-flow
# features; they are added here where the compiler takes them for the
# target, so that both releases build the packages alike. A cross build
# asks for the target's flags (DEB_HOST_ARCH). The flags apply to every
# target of the tree, tests included, so the tests exercise the programs as
# they are shipped.
option(DEBIAN_BUILD_FLAGS "Build with the flags of a Debian package (dpkg-buildflags, hardening=+all)" OFF)
if(NOT DEBIAN_BUILD_FLAGS)
  return()
endif()
if(SANITIZE OR FUZZ OR COVERAGE)
  message(FATAL_ERROR "DEBIAN_BUILD_FLAGS is for the shipped programs, not a sanitizer, fuzzing or coverage build")
endif()

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(FATAL_ERROR "DEBIAN_BUILD_FLAGS needs dpkg-buildflags (package dpkg-dev; scripts/setup package)")
endif()

set(debian_flags_environment DEB_BUILD_MAINT_OPTIONS=hardening=+all)
if(CMAKE_CROSSCOMPILING)
  list(APPEND debian_flags_environment DEB_HOST_ARCH=${CROSS_DEBIAN_ARCH})
endif()

# debian_flags(KIND OUT): dpkg-buildflags --get KIND, as a list. Run from the
# source tree, whose path the prefix map then replaces by ".".
function(debian_flags kind out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${debian_flags_environment} ${DPKG_BUILDFLAGS} --get ${kind}
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(status)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${text}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

debian_flags(CPPFLAGS debian_cppflags)
debian_flags(CXXFLAGS debian_cxxflags)
debian_flags(LDFLAGS debian_ldflags)
set(debian_compile_flags ${debian_cppflags} ${debian_cxxflags})

# The features Debian 12's dpkg-buildflags lacks, where the target has them.
include(CheckCXXCompilerFlag)
set(wanted_flags -fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
  list(APPEND wanted_flags -fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  list(APPEND wanted_flags -mbranch-protection=standard)
endif()
foreach(flag ${wanted_flags})
  if(NOT flag IN_LIST debian_compile_flags)
    string(MAKE_C_IDENTIFIER "HAS${flag}" result)
    check_cxx_compiler_flag(${flag} ${result})
    if(${result})
      list(APPEND debian_compile_flags ${flag})
    endif()
  endif()
endforeach()

message(STATUS "Debian package flags: ${debian_compile_flags} / ${debian_ldflags}")
add_compile_options(${debian_compile_flags})
add_link_options(${debian_ldflags})
