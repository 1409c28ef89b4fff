# Installs the build under a prefix of its own and checks that the manual
# page installed names the formats description under that prefix.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}" RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
file(READ "${PREFIX}/${MANDIR}/man1/texcairn.1" page)
string(FIND "${page}" "\n${PREFIX}/${DOCDIR}/formats.md\n" at)
string(FIND "${page}" "/usr/local/" stale)
file(REMOVE_RECURSE "${PREFIX}")
if(at EQUAL -1 OR NOT stale EQUAL -1)
  message(FATAL_ERROR "the installed manual page does not name ${PREFIX}/${DOCDIR}/formats.md alone")
endif()
