# install_configured(TEMPLATE DESTINATION COMPONENT)
#
# Installs TEMPLATE (a file ending in .in) as DESTINATION/<name without .in>,
# configured when it is installed rather than when it is built. Files that
# hold absolute paths -- a pkg-config file, a systemd unit -- must name the
# prefix they are installed into, and `cmake --install BUILD --prefix P`
# chooses that prefix only then. The template may use @PREFIX@,
# @FULL_BINDIR@, @FULL_SBINDIR@, @FULL_LIBDIR@, @FULL_INCLUDEDIR@ and
# @VERSION@ (see configure_at_install.cmake).
set(CONFIGURE_AT_INSTALL_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/configure_at_install.cmake)

function(install_configured template destination component)
  get_filename_component(name ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  install(CODE "
    set(output \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
    if(IS_ABSOLUTE \"${destination}\")
      set(output \"\$ENV{DESTDIR}${destination}/${name}\")
    endif()
    message(STATUS \"Installing: \${output}\")
    execute_process(COMMAND \"${CMAKE_COMMAND}\"
        \"-DTEMPLATE=${CMAKE_CURRENT_SOURCE_DIR}/${template}\" \"-DOUTPUT=\${output}\"
        \"-DPREFIX=\${CMAKE_INSTALL_PREFIX}\" \"-DVERSION=${PROJECT_VERSION}\"
        \"-DBINDIR=${CMAKE_INSTALL_BINDIR}\" \"-DSBINDIR=${CMAKE_INSTALL_SBINDIR}\"
        \"-DLIBDIR=${CMAKE_INSTALL_LIBDIR}\" \"-DINCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}\"
        -P \"${CONFIGURE_AT_INSTALL_SCRIPT}\"
      RESULT_VARIABLE status)
    if(status)
      message(FATAL_ERROR \"could not configure \${output}\")
    endif()
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${output}\")
  " COMPONENT ${component})
endfunction()
