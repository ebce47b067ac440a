# install_configured(TEMPLATE DESTINATION COMPONENT [NAME FILE] [SCRIPT SCRIPT])
#
# Installs TEMPLATE (a file ending in .in) as DESTINATION/<name without .in>,
# or DESTINATION/FILE, configured when it is installed rather than when it
# is built. Files that hold absolute paths -- a pkg-config file, a systemd
# unit -- must name the prefix they are installed into, and `cmake
# --install BUILD --prefix P` chooses that prefix only then. The template
# may use @PREFIX@, @FULL_BINDIR@, @FULL_SBINDIR@, @FULL_LIBDIR@,
# @FULL_INCLUDEDIR@, @VERSION@ and @SERVICE_PROGRAM_NAME@ (see
# configure_at_install.cmake). SCRIPT, run with the same variables, writes
# OUTPUT from TEMPLATE instead of configure_at_install.cmake.
set(CONFIGURE_AT_INSTALL_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/configure_at_install.cmake)

function(install_configured template destination component)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "NAME;SCRIPT" "")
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
  install(CODE "
    set(output \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
    if(IS_ABSOLUTE \"${destination}\")
      set(output \"\$ENV{DESTDIR}${destination}/${name}\")
    endif()
    message(STATUS \"Installing: \${output}\")
    execute_process(COMMAND \"${CMAKE_COMMAND}\"
        \"-DTEMPLATE=${template}\" \"-DOUTPUT=\${output}\"
        \"-DPREFIX=\${CMAKE_INSTALL_PREFIX}\" \"-DVERSION=${PROJECT_VERSION}\"
        \"-DBINDIR=${CMAKE_INSTALL_BINDIR}\" \"-DSBINDIR=${CMAKE_INSTALL_SBINDIR}\"
        \"-DLIBDIR=${CMAKE_INSTALL_LIBDIR}\" \"-DINCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}\"
        \"-DSERVICE_PROGRAM_NAME=${SERVICE_PROGRAM_NAME}\"
        -P \"${script}\"
      RESULT_VARIABLE status)
    if(status)
      message(FATAL_ERROR \"could not configure \${output}\")
    endif()
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${output}\")
  " COMPONENT ${component})
endfunction()
