# Debian packages of the install components (CPack, DEB generator):
#
#   component        package               contents
#   agent            agent                 bin/agent, agent(1), its bash completion,
#                                          pairing-agent.service with its start
#                                          script, settings file (a conffile)
#                                          and sysusers.d entry, and the
#                                          maintainer scripts that apply them
#   service          service               bin/ipc-service, ipc-service(1), its bash
#                                          completion (scripts/package sets
#                                          SERVICE_PROGRAM_NAME=ipc-service:
#                                          Debian's /usr/sbin/service is the
#                                          init system's)
#   service-manager  service-manager       sbin/service-manager, service-manager(8),
#                                          the systemd service and socket units,
#                                          sysusers.d and tmpfiles.d
#                                          entries, and the maintainer scripts that
#                                          apply them
#   development      libdeviceipc-dev      libipc.a, include/ipc, the CMake package
#                                          and the pkg-config file
#   testbed          device-tools-testbed  tarrim-simulator, sample-services and
#                                          the simulator's D-Bus policy
#
# `scripts/package [ARCH]` configures a tree for /usr and runs cpack; the
# packages land in BUILD/packages/. Versions come from the CMake project,
# Depends of the programs from dpkg-shlibdeps, Architecture from the
# target (dpkg's own, or CROSS_DEBIAN_ARCH of a cross toolchain file).
if(CMAKE_CROSSCOMPILING)
  set(architecture "${CROSS_DEBIAN_ARCH}")
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE architecture
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
set(DEBIAN_ARCHITECTURE "${architecture}" CACHE STRING "Architecture of the Debian packages")
set(DEBIAN_MAINTAINER "Device tools maintainers <maintainers@users.noreply.c-seed-ccb4a1c0.example>"
    CACHE STRING "Maintainer of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME device-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${DEBIAN_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL agent service service-manager development testbed)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${DEBIAN_ARCHITECTURE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Each package gets its copyright file and compressed changelog, and its
# manual pages compressed, between the install and the archive.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/finish-packages.cmake)
set(CPACK_DEBIAN_DOC_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/debian)

set(CPACK_DEBIAN_AGENT_PACKAGE_NAME agent)
set(CPACK_DEBIAN_AGENT_PACKAGE_SECTION utils)
# Loads the completion script when the command is first completed; the
# script itself needs bash alone.
set(CPACK_DEBIAN_AGENT_PACKAGE_SUGGESTS "bash-completion")
# The settings file is the administrator's: dpkg keeps their changes on
# upgrade and removes it only on purge. The package's prefix is /usr, so
# it lies in /etc (install_configured.cmake).
set(agent_configuration_dir "/${CMAKE_INSTALL_SYSCONFDIR}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_SYSCONFDIR}")
  set(agent_configuration_dir "${CMAKE_INSTALL_SYSCONFDIR}")
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/agent/conffiles "${agent_configuration_dir}/default/pairing-agent\n")
set(CPACK_DEBIAN_AGENT_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_BINARY_DIR}/debian/agent/conffiles
    ${CMAKE_CURRENT_LIST_DIR}/debian/agent/postinst
    ${CMAKE_CURRENT_LIST_DIR}/debian/agent/prerm
    ${CMAKE_CURRENT_LIST_DIR}/debian/agent/postrm)
set(CPACK_COMPONENT_AGENT_DESCRIPTION "non-interactive Bluetooth pairing agent
agent registers a pairing agent with the Bluetooth daemon over the D-Bus
system bus and answers its PIN code, passkey, confirmation and
authorization requests with a fixed passkey, or pairs with one device.
The package also carries pairing-agent.service, which runs it as a
sandboxed system service once a passkey is set in
${agent_configuration_dir}/default/pairing-agent; it is not enabled on installation.")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME service)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_COMPONENT_SERVICE_DESCRIPTION "command-line client of the object-IPC service manager
service lists the services registered with the service manager, checks
whether one is registered, and calls one with typed arguments, printing
the reply parcel.")

set(CPACK_DEBIAN_SERVICE-MANAGER_PACKAGE_NAME service-manager)
set(CPACK_DEBIAN_SERVICE-MANAGER_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_SERVICE-MANAGER_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/service-manager/postinst
    ${CMAKE_CURRENT_LIST_DIR}/debian/service-manager/prerm
    ${CMAKE_CURRENT_LIST_DIR}/debian/service-manager/postrm)
set(CPACK_COMPONENT_SERVICE-MANAGER_DESCRIPTION "object-IPC service manager daemon
service-manager keeps the registry of named services of the object-IPC
platform: service hosts register names, clients look them up and list
them over a Unix socket. The package runs it as a sandboxed systemd
service under its own system user, started by its socket unit.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libdeviceipc-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# A static C++17 library: its users need the C++ standard library headers,
# preferably those of the compiler that built it (GCC 12 on Debian 12,
# GCC 14 on Debian 13).
set(cxx_library_package libstdc++-dev)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  string(REGEX MATCH "^[0-9]+" gcc_major "${CMAKE_CXX_COMPILER_VERSION}")
  set(cxx_library_package "libstdc++-${gcc_major}-dev | libstdc++-dev")
endif()
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${cxx_library_package}")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "object-IPC platform library (static) and headers
The library that service hosts and clients of the object-IPC platform
link: parcels, the service-manager client and service hosts. It comes
as a static library with its public headers, the CMake package
DeviceIpc (target DeviceIpc::ipc) and the pkg-config module device-ipc.")

set(CPACK_DEBIAN_TESTBED_PACKAGE_NAME device-tools-testbed)
set(CPACK_DEBIAN_TESTBED_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TESTBED_PACKAGE_SUGGESTS "dbus")
set(CPACK_COMPONENT_TESTBED_DESCRIPTION "stand-ins for trying the device tools
tarrim-simulator stands in for the Bluetooth daemon that agent talks to,
playing a scripted pairing conversation; sample-services is a service
host with a few demonstration services for service and service-manager.
The package also installs the D-Bus policy that lets the simulator own
its name on the system bus.")

include(CPack)
