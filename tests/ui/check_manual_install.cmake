# cmake --install puts the three manual pages in share/man/man1.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed with status ${status}")
endif()
foreach(program vorlix-ssb vorlix-demod vorlix-band)
  if(NOT EXISTS ${PREFIX}/share/man/man1/${program}.1.gz)
    message(FATAL_ERROR "${program}.1.gz is not installed in ${PREFIX}/share/man/man1")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
