# Run by `cmake --install` (see install_configured.cmake):
#
#   cmake -DTEMPLATE=FILE.in -DOUTPUT=FILE -DPREFIX=P -DVERSION=V
#         -DBINDIR=D -DSBINDIR=D -DLIBDIR=D -DINCLUDEDIR=D -DSERVICE_PROGRAM_NAME=N
#         -P configure_at_install.cmake
#
# The directories are the GNUInstallDirs values, relative to PREFIX unless
# absolute. Writes OUTPUT from TEMPLATE with @PREFIX@, @VERSION@,
# @SERVICE_PROGRAM_NAME@ (the installed name of the service tool) and
# @FULL_<DIR>@ replaced by the absolute directories under PREFIX.
foreach(dir BINDIR SBINDIR LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${${dir}}")
    set(FULL_${dir} "${${dir}}")
  else()
    set(FULL_${dir} "${PREFIX}/${${dir}}")
  endif()
endforeach()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
