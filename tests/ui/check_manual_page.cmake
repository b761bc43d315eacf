# A manual page as man shows it: no warning from man or groff, a NAME line
# that lexgrog reads, and every topic of TOPICS (comma-separated) in it.
find_program(MAN man REQUIRED)
find_program(LEXGROG lexgrog REQUIRED)
set(ENV{MANWIDTH} 80)
# A locale every Debian has, so that man has nothing to say about it.
set(ENV{LC_ALL} C.UTF-8)
execute_process(COMMAND ${MAN} --warnings -E UTF-8 -l ${PAGE}
                RESULT_VARIABLE status OUTPUT_VARIABLE shown ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "man ${PAGE}: status ${status}\n${warnings}")
endif()
execute_process(COMMAND ${LEXGROG} ${PAGE} RESULT_VARIABLE status OUTPUT_VARIABLE whatis)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lexgrog cannot read ${PAGE}: ${whatis}")
endif()
message(STATUS "${whatis}")
string(REPLACE "," ";" topics "${TOPICS}")
foreach(topic IN LISTS topics)
  string(FIND "${shown}" "${topic}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PAGE} does not mention ${topic}:\n${shown}")
  endif()
endforeach()
