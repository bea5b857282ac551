# Installs the build tree into a prefix of its own, checks that exactly the expected files are
# there with the libraries' SONAME links, then compiles a C host program against the installed
# tree through pkg-config and runs it on the installed libraries.
# CONFIG: file setting BUILD_DIR, WORK_DIR, LIBDIR, EXPECTED (files relative to the prefix),
# LIBRARIES (real, SONAME and link-time file names of each library), CC, HOST_FLAGS, PKG_CONFIG,
# HOST_SOURCE.
include(${CONFIG})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "${command}\nfailed (${rc}):\n${out}${err}")
  endif()
  string(STRIP "${out}" out)
  set(out "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
list(SORT installed)
list(SORT EXPECTED)
if(NOT installed STREQUAL EXPECTED)
  string(REPLACE ";" "\n  " installed "${installed}")
  string(REPLACE ";" "\n  " EXPECTED "${EXPECTED}")
  message(FATAL_ERROR "installed files differ\nexpected:\n  ${EXPECTED}\ninstalled:\n  ${installed}")
endif()

# Each library: the link-time name points at the SONAME link, which points at the real file.
function(check_link link target)
  set(path ${prefix}/${LIBDIR}/${link})
  if(NOT IS_SYMLINK ${path})
    message(FATAL_ERROR "${path} is not a symbolic link")
  endif()
  file(READ_SYMLINK ${path} points_at)
  if(NOT points_at STREQUAL target)
    message(FATAL_ERROR "${path} points at ${points_at}, not ${target}")
  endif()
endfunction()
while(LIBRARIES)
  list(POP_FRONT LIBRARIES real soname linker)
  check_link(${linker} ${soname})
  check_link(${soname} ${real})
endwhile()

set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run(${PKG_CONFIG} --cflags --libs vz_api wq_api)
separate_arguments(pc_flags UNIX_COMMAND "${out}")
set(host ${WORK_DIR}/host)
run(${CC} ${HOST_FLAGS} -std=c99 -pedantic-errors -Werror ${HOST_SOURCE} ${pc_flags} -o ${host})

set(expected_output "")
foreach(lib IN ITEMS vz_api wq_api)
  run(${PKG_CONFIG} --modversion ${lib})
  string(APPEND expected_output "${lib} ${out}\n")
endforeach()
string(STRIP "${expected_output}" expected_output)
set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
run(${host})
if(NOT out STREQUAL expected_output)
  message(FATAL_ERROR "host program printed\n${out}\ninstead of\n${expected_output}")
endif()
