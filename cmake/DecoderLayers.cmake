# The include rule of the decoders and of the JSON and text forms they use:
#
#   decode/   -> decode/ sim/util/
#   sim/util/ -> sim/util/
#
# and any header in angle brackets (the C++ library, nlohmann-json). The
# decoders are an independent check of the bytes the driver writes, so they
# may read neither the driver's layouts nor the simulated platform; sim/util/
# is held to the same, because the decoders stand on it. Run as a script:
# cmake -DSOURCE_DIR=<dir> -P DecoderLayers.cmake (SOURCE_DIR is the folder
# that holds decode/ and sim/util/). Prints every include that crosses the rule
# and fails if there is one.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(allowed_decode decode sim/util)
set(allowed_sim/util sim/util)
set(folders decode sim/util)

set(violations 0)
set(count 0)
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h
       ${SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    message("${folder}/: no sources")
    math(EXPR violations "${violations} + 1")
  endif()
  foreach(source IN LISTS sources)
    math(EXPR count "${count} + 1")
    file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
      if(line MATCHES "<[^>]+>")
        continue()
      endif()
      set(allowed FALSE)
      foreach(target IN LISTS allowed_${folder})
        if(line MATCHES "\"${target}/[^/\"]+\"")
          set(allowed TRUE)
        endif()
      endforeach()
      if(NOT allowed)
        set(names ${allowed_${folder}})
        list(TRANSFORM names APPEND "/")
        list(JOIN names ", " names)
        message("${source}: ${folder}/ may include only ${names} (${line})")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) cross the decoders' include rule")
endif()
message("the decoders' include rule holds for ${count} files")
