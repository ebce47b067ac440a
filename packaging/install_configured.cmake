# install_configured(TEMPLATE DESTINATION COMPONENT [CONFIGURATION]
#                    [PERMISSIONS WORD...])
#
# Installs TEMPLATE (a file ending in .in, or any file) as
# DESTINATION/<name without .in>, configured when it is installed rather
# than when it is built. Files that hold absolute paths -- a pkg-config
# file, a systemd unit -- must name the prefix they are installed into, and
# `cmake --install BUILD --prefix P` chooses that prefix only then. The
# template may use @PREFIX@, @FULL_BINDIR@, @FULL_SBINDIR@, @FULL_LIBDIR@,
# @FULL_INCLUDEDIR@, @FULL_SYSCONFDIR@, @FULL_AGENT_HELPER_DIR@ and @VERSION@
# (see configure_at_install.cmake).
#
# DESTINATION is relative to the prefix (or absolute); with CONFIGURATION
# it is relative to the configuration directory instead, @FULL_SYSCONFDIR@.
# That directory, too, follows the prefix chosen at install time, by
# GNUInstallDirs' rule: etc/ under the prefix, but /etc for the prefix
# /usr (so the Debian packages carry /etc/...) and /etc/opt/P for /opt/P;
# an absolute CMAKE_INSTALL_SYSCONFDIR is taken as it is. The file gets
# PERMISSIONS (install()'s words) when they are given, else rw-r--r--.
set(CONFIGURE_AT_INSTALL_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/configure_at_install.cmake)

function(install_configured template destination component)
  cmake_parse_arguments(PARSE_ARGV 3 arg "CONFIGURATION" "" "PERMISSIONS")
  get_filename_component(name ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  # The directory as the install script names it.
  if(arg_CONFIGURATION)
    set(directory "\${sysconfdir}/${destination}")
  elseif(IS_ABSOLUTE "${destination}")
    set(directory "${destination}")
  else()
    set(directory "\${CMAKE_INSTALL_PREFIX}/${destination}")
  endif()
  install(CODE "
    set(sysconfdir \"${CMAKE_INSTALL_SYSCONFDIR}\")
    if(NOT IS_ABSOLUTE \"\${sysconfdir}\")
      if(CMAKE_INSTALL_PREFIX MATCHES \"^/(usr/?)?$\")
        set(sysconfdir \"/\${sysconfdir}\")
      elseif(CMAKE_INSTALL_PREFIX MATCHES \"^/opt/\")
        set(sysconfdir \"/\${sysconfdir}\${CMAKE_INSTALL_PREFIX}\")
      else()
        set(sysconfdir \"\${CMAKE_INSTALL_PREFIX}/\${sysconfdir}\")
      endif()
    endif()
    set(output \"\$ENV{DESTDIR}${directory}/${name}\")
    message(STATUS \"Installing: \${output}\")
    execute_process(COMMAND \"${CMAKE_COMMAND}\"
        \"-DTEMPLATE=${CMAKE_CURRENT_SOURCE_DIR}/${template}\" \"-DOUTPUT=\${output}\"
        \"-DPREFIX=\${CMAKE_INSTALL_PREFIX}\" \"-DVERSION=${PROJECT_VERSION}\"
        \"-DBINDIR=${CMAKE_INSTALL_BINDIR}\" \"-DSBINDIR=${CMAKE_INSTALL_SBINDIR}\"
        \"-DLIBDIR=${CMAKE_INSTALL_LIBDIR}\" \"-DINCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}\"
        \"-DSYSCONFDIR=\${sysconfdir}\" \"-DAGENT_HELPER_DIR=${AGENT_HELPER_DIR}\"
        \"-DPERMISSIONS=${arg_PERMISSIONS}\"
        -P \"${CONFIGURE_AT_INSTALL_SCRIPT}\"
      RESULT_VARIABLE status)
    if(status)
      message(FATAL_ERROR \"could not configure \${output}\")
    endif()
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${output}\")
  " COMPONENT ${component})
endfunction()
