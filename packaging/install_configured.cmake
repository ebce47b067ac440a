# install_configured(TEMPLATE DESTINATION COMPONENT [CONFIGURATION]
#                    [NAME FILE] [SCRIPT SCRIPT] [PERMISSIONS WORD...])
#
# Installs TEMPLATE (a file ending in .in, or any file) as
# DESTINATION/<name without .in>, or DESTINATION/FILE, configured when it
# is installed rather than when it is built. Files that hold absolute paths
# -- a pkg-config file, a systemd unit -- must name the prefix they are
# installed into, and `cmake --install BUILD --prefix P` chooses that prefix
# only then. The template may use @PREFIX@, @FULL_BINDIR@, @FULL_SBINDIR@,
# @FULL_LIBDIR@, @FULL_INCLUDEDIR@, @FULL_SYSCONFDIR@,
# @FULL_AGENT_HELPER_DIR@, @VERSION@ and @SERVICE_PROGRAM_NAME@ (see
# configure_at_install.cmake). SCRIPT, run with the same variables, writes
# OUTPUT from TEMPLATE instead of configure_at_install.cmake.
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
  cmake_parse_arguments(PARSE_ARGV 3 arg "CONFIGURATION" "NAME;SCRIPT" "PERMISSIONS")
  get_filename_component(name ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  if(arg_NAME)
    set(name ${arg_NAME})
  endif()
  set(script ${CONFIGURE_AT_INSTALL_SCRIPT})
  if(arg_SCRIPT)
    set(script ${arg_SCRIPT})
  endif()
  if(NOT IS_ABSOLUTE ${template})
    set(template ${CMAKE_CURRENT_SOURCE_DIR}/${template})
  endif()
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
        \"-DTEMPLATE=${template}\" \"-DOUTPUT=\${output}\"
        \"-DPREFIX=\${CMAKE_INSTALL_PREFIX}\" \"-DVERSION=${PROJECT_VERSION}\"
        \"-DBINDIR=${CMAKE_INSTALL_BINDIR}\" \"-DSBINDIR=${CMAKE_INSTALL_SBINDIR}\"
        \"-DLIBDIR=${CMAKE_INSTALL_LIBDIR}\" \"-DINCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}\"
        \"-DSYSCONFDIR=\${sysconfdir}\" \"-DAGENT_HELPER_DIR=${AGENT_HELPER_DIR}\"
        \"-DPERMISSIONS=${arg_PERMISSIONS}\"
        \"-DSERVICE_PROGRAM_NAME=${SERVICE_PROGRAM_NAME}\"
        -P \"${script}\"
      RESULT_VARIABLE status)
    if(status)
      message(FATAL_ERROR \"could not configure \${output}\")
    endif()
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${output}\")
  " COMPONENT ${component})
endfunction()
