# The driver's callers - the q35 test platform's modules, errlog-sim and the
# other tools, the benchmark, the fuzzers - reach the driver through its
# contract: the EDK2 package's public header of ERROR_LOG_PROTOCOL, with the
# firmware interfaces and board values of driver/platform/. Nothing else of
# driver/ (records, core, chipset, notify, base) is theirs to include: what
# they need of the layouts or the limits they check they state themselves,
# and what the simulator reads of the loaded driver it reads in sim/.
#
# Run as a script: cmake -DSOURCE_DIR=<dir> [-DCALLERS=<folders>] -P CallerIncludes.cmake
# (CALLERS, relative to SOURCE_DIR, defaults to the four callers' folders).
# Prints every include that reaches past the contract and fails if there is one.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
if(NOT DEFINED CALLERS)
  set(CALLERS q35-test-platform tools bench fuzz)
endif()

set(violations 0)
set(count 0)
foreach(folder IN LISTS CALLERS)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h
       ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.c)
  foreach(source IN LISTS sources)
    math(EXPR count "${count} + 1")
    file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"driver/")
    foreach(line IN LISTS includes)
      if(NOT line MATCHES "\"driver/platform/[^\"]+\"")
        message("${source}: a caller includes the driver's inside: ${line}")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) of the driver's callers reach past its contract")
endif()
message("the driver's callers keep to its contract in ${count} files")
