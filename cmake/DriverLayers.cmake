# The layering rule of driver/, checked on every include line:
#
#   core/     -> core/ records/ notify/ chipset/ base/ platform/
#   notify/   -> notify/ chipset/ base/ platform/
#   chipset/  -> chipset/ base/ platform/
#   records/  -> records/ base/ platform/
#   base/     -> base/ platform/
#   platform/ -> platform/
#
# and nothing from outside driver/ but the compiler's freestanding stdint.h and
# stddef.h, the EDK2 package's public header of ERROR_LOG_PROTOCOL (from
# platform/ only) and, in a file that has an ERRORLOG_EDK2_BUILD branch,
# MdePkg's headers (PiSmm.h, Protocol/, Library/): only EDK2's build of the
# module compiles those lines. Run as a script: cmake -DDRIVER_DIR=<dir> -P DriverLayers.cmake
# (DRIVER_DIR is the folder that holds the six layers). Prints every include
# that crosses the rule and fails if there is one.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED DRIVER_DIR)
  message(FATAL_ERROR "DRIVER_DIR is not set")
endif()

set(allowed_core core records notify chipset base platform)
set(allowed_notify notify chipset base platform)
set(allowed_chipset chipset base platform)
set(allowed_records records base platform)
set(allowed_base base platform)
set(allowed_platform platform)
set(layers core notify chipset records base platform)

file(GLOB_RECURSE sources RELATIVE ${DRIVER_DIR} ${DRIVER_DIR}/*.h ${DRIVER_DIR}/*.cpp)
set(violations 0)
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" layer "${source}")
  if(NOT layer IN_LIST layers OR NOT source MATCHES "/")
    message("${source}: not inside one of the layers (${layers})")
    math(EXPR violations "${violations} + 1")
    continue()
  endif()
  file(STRINGS ${DRIVER_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include")
  file(STRINGS ${DRIVER_DIR}/${source} edk2_branch REGEX "defined\\(ERRORLOG_EDK2_BUILD\\)")
  foreach(line IN LISTS includes)
    if(line MATCHES "<([^>]+)>")
      set(header "${CMAKE_MATCH_1}")
      if(NOT header MATCHES "^(stdint|stddef)\\.h$" AND NOT (edk2_branch AND header MATCHES
                                                              "^(PiSmm\\.h|Protocol/|Library/)"))
        message("${source}: includes <${header}>, which the firmware target does not have")
        math(EXPR violations "${violations} + 1")
      endif()
    elseif(layer STREQUAL "platform" AND line MATCHES
                                         "\"integration/edk2/ErrorLogSmmPkg/Include/Protocol/ErrorLog\\.h\"")
      # The public header every SMM error handler of a platform includes.
    elseif(line MATCHES "\"driver/([^/\"]+)/[^\"]+\"")
      set(target "${CMAKE_MATCH_1}")
      if(NOT target IN_LIST allowed_${layer})
        message("${source}: ${layer}/ may not include ${target}/ (${line})")
        math(EXPR violations "${violations} + 1")
      endif()
    else()
      message("${source}: include outside the driver's layers: ${line}")
      math(EXPR violations "${violations} + 1")
    endif()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) cross the driver's layering rule")
endif()
list(LENGTH sources count)
message("driver layering holds for ${count} files")
