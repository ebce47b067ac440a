# Run by `cmake --install` (see install_configured.cmake):
#
#   cmake -DTEMPLATE=FILE.in -DOUTPUT=FILE -DPREFIX=P -DVERSION=V
#         -DBINDIR=D -DSBINDIR=D -DLIBDIR=D -DINCLUDEDIR=D
#         -DSYSCONFDIR=D -DAGENT_HELPER_DIR=D [-DPERMISSIONS=WORD;...]
#         -DSERVICE_PROGRAM_NAME=N -P configure_at_install.cmake
#
# The directories are the GNUInstallDirs values (and AGENT_HELPER_DIR),
# relative to PREFIX unless absolute. Writes OUTPUT from TEMPLATE with
# @PREFIX@, @VERSION@, @SERVICE_PROGRAM_NAME@ (the installed name of the
# service tool) and @FULL_<DIR>@ replaced by the absolute directories under
# PREFIX, with the PERMISSIONS given (FILE_PERMISSIONS words), else
# rw-r--r--.
foreach(dir BINDIR SBINDIR LIBDIR INCLUDEDIR SYSCONFDIR AGENT_HELPER_DIR)
  if(IS_ABSOLUTE "${${dir}}")
    set(FULL_${dir} "${${dir}}")
  else()
    set(FULL_${dir} "${PREFIX}/${${dir}}")
  endif()
endforeach()
if(NOT PERMISSIONS)
  set(PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY FILE_PERMISSIONS ${PERMISSIONS})
