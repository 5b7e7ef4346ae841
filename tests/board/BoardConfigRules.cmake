# One case of the board configuration's rules, run by ctest as a script:
# compiles IncludeBoardConfig.cpp with the board values of DEFINITIONS ('|'
# between them, each NAME=VALUE of an ERRORLOG_BOARD_* macro) and checks that a
# good board compiles and a bad one fails with the message EXPECT, which names
# the value and its rule.
#
#   cmake -DCXX=... -DSOURCE_DIR=... -DDEFINITIONS=... [-DEXPECT=...] -P BoardConfigRules.cmake
string(REPLACE "|" ";" definitions "${DEFINITIONS}")
set(flags "")
foreach(definition IN LISTS definitions)
  list(APPEND flags -D${definition})
endforeach()
execute_process(
  COMMAND ${CXX} -std=c++20 -fsyntax-only -Wall -Wextra -Werror -Wundef -I${SOURCE_DIR} ${flags}
          ${SOURCE_DIR}/tests/board/IncludeBoardConfig.cpp
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT DEFINED EXPECT OR EXPECT STREQUAL "")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "a good board (${DEFINITIONS}) does not compile:\n${output}")
  endif()
  message(STATUS "compiles: ${DEFINITIONS}")
  return()
endif()
if(result EQUAL 0)
  message(FATAL_ERROR "a bad board (${DEFINITIONS}) compiles; expected: ${EXPECT}")
endif()
string(FIND "${output}" "${EXPECT}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "a bad board (${DEFINITIONS}) fails, but without \"${EXPECT}\":\n${output}")
endif()
# One rule a case: no other rule may fire on the same board.
string(REGEX MATCHALL "static assertion failed|static_assert failed" failures "${output}")
list(LENGTH failures count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "a bad board (${DEFINITIONS}) breaks ${count} rules, not one:\n${output}")
endif()
message(STATUS "refused: ${DEFINITIONS}: ${EXPECT}")
