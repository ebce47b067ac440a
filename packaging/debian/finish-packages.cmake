# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) between installing the components
# into its staging directory, one subdirectory per component, and building
# the archives. Debian policy wants in every package
# /usr/share/doc/PACKAGE/copyright and a compressed changelog, and manual
# pages compressed with gzip -9n (no name, no time stamp: the same bytes on
# every build); `cmake --install` leaves the pages as they are.
set(doc_sources ${CPACK_DEBIAN_DOC_DIRECTORY})

function(gzip_in_place file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(status)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

foreach(component ${CPACK_COMPONENTS_ALL})
  string(TOUPPER "${component}" upper)
  set(package "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
  set(usr "${CPACK_TEMPORARY_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX}")
  if(NOT package OR NOT IS_DIRECTORY "${usr}")
    message(FATAL_ERROR "no staged files for component ${component}")
  endif()

  set(doc "${usr}/share/doc/${package}")
  file(MAKE_DIRECTORY "${doc}")
  file(COPY "${doc_sources}/copyright" "${doc_sources}/changelog" DESTINATION "${doc}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  gzip_in_place("${doc}/changelog")

  file(GLOB_RECURSE pages "${usr}/share/man/*")
  foreach(page ${pages})
    if(NOT page MATCHES "\\.gz$")
      gzip_in_place("${page}")
    endif()
  endforeach()
endforeach()
