# The programs a device runs link the C++ runtime (libstdc++, libgcc)
# statically. A tool like `service` starts once per command; with the shared
# runtime, loading and relocating libstdc++ is most of what that start costs
# (bench/service: ServiceCheckEchoVsTrue), and a device image then need not
# carry libstdc++ for them. The linker drops the sections of the runtime
# (and of our libraries) that a program does not use (--gc-sections), which
# takes back about a third of what the static runtime adds. The programs
# stay dynamically linked against the C library and libdbus.
#
# The sanitizer and fuzzing builds keep the shared runtime, which their own
# runtimes expect.
option(STATIC_CXX_RUNTIME "Link libstdc++ and libgcc statically into the installed programs" ON)

function(link_cxx_runtime_statically)
  if(NOT STATIC_CXX_RUNTIME OR SANITIZE OR FUZZ)
    return()
  endif()
  foreach(program ${ARGN})
    target_link_options(${program} PRIVATE -static-libstdc++ -static-libgcc LINKER:--gc-sections)
  endforeach()
endfunction()

link_cxx_runtime_statically(agent service service-manager)
