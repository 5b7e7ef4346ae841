# The firmware image: the driver's sources with the firmware binding of the
# hardware-access interface, compiled freestanding for the UEFI x86-64 target
# and linked into ErrorLogSmm.efi, a PE32+ image of subsystem EFI boot service
# driver as PI firmware loads SMM drivers.
#
# The host compiler may be anything; the image needs clang (any version that
# targets x86_64-unknown-windows), lld-link and llvm-objdump. Without them the
# image is not built, ERRORLOG_IMAGE_PATH stays empty and the image checks of
# the test suite skip.
#
# Run as a script (cmake -P) this file checks object files instead: see the end.

if(CMAKE_SCRIPT_MODE_FILE)
  # --- Object check, run before every link -----------------------------------
  #
  # The byte routines and the compiler's memory routines must never call
  # memcpy, memmove, memset or memcmp: in the image those names are the
  # routines themselves, and such a call would recurse without end. The image
  # is compiled with builtins disabled so that no loop is recognised as a
  # memory idiom; this check reads the relocations of the disassembly to make
  # sure of it. With -ffunction-sections every call between functions carries
  # a relocation, also within one object.
  # The objects come as one argument separated by '|': a ';' would split it.
  string(REPLACE "|" ";" objects "${ERRORLOG_CHECK_OBJECTS}")
  foreach(object IN LISTS objects)
    execute_process(COMMAND ${ERRORLOG_OBJDUMP} --disassemble --reloc ${object}
                    OUTPUT_VARIABLE listing RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "cannot disassemble ${object}")
    endif()
    string(REGEX MATCHALL "IMAGE_REL_AMD64_[A-Z0-9]+[ \t]+(memcpy|memmove|memset|memcmp)[^\n]*"
           calls "${listing}")
    if(calls)
      message(FATAL_ERROR "${object} calls a memory routine that it may itself be:\n${calls}")
    endif()
  endforeach()
  return()
endif()

option(ERRORLOG_BUILD_IMAGE "Build the firmware image when clang and lld-link are present" ON)
set(ERRORLOG_IMAGE_PATH "")
if(NOT ERRORLOG_BUILD_IMAGE)
  message(STATUS "Firmware image: not built (ERRORLOG_BUILD_IMAGE is OFF)")
  return()
endif()

find_program(ERRORLOG_IMAGE_CXX NAMES clang++-14 clang++ clang-14 clang
             DOC "clang used to compile the firmware image")
find_program(ERRORLOG_IMAGE_LINKER NAMES lld-link-14 lld-link
             DOC "lld-link used to link the firmware image")
find_program(ERRORLOG_IMAGE_OBJDUMP NAMES llvm-objdump-14 llvm-objdump
             DOC "llvm-objdump used to check the firmware image's objects")
if(NOT ERRORLOG_IMAGE_CXX OR NOT ERRORLOG_IMAGE_LINKER OR NOT ERRORLOG_IMAGE_OBJDUMP)
  message(STATUS "Firmware image: not built (needs clang, lld-link and llvm-objdump: "
                 "Debian packages clang-14, lld-14 and llvm-14)")
  return()
endif()
message(STATUS "Firmware image: ${ERRORLOG_IMAGE_CXX}, ${ERRORLOG_IMAGE_LINKER}")

set(ERRORLOG_IMAGE_DIR ${PROJECT_BINARY_DIR}/image)
set(ERRORLOG_IMAGE_PATH ${ERRORLOG_IMAGE_DIR}/ErrorLogSmm.efi)

# The image is the host build's driver sources with the two files that only the
# image has: the firmware binding of the raw accesses and the memory routines
# that the compiler may call.
set(ERRORLOG_IMAGE_SOURCES
    ${ERRORLOG_DRIVER_SOURCES}
    ${PROJECT_SOURCE_DIR}/driver/base/FirmwareMmio.cpp
    ${PROJECT_SOURCE_DIR}/driver/base/CompilerSupport.cpp)

# UEFI x86-64 code without a C or C++ runtime, fit for SMM:
# - no exceptions, RTTI, unwind tables, thread-safe statics or standard headers
#   beyond the compiler's freestanding ones (stdint.h, stddef.h);
# - no red zone: an SMI or exception handler may use the stack below RSP;
# - general-purpose registers only: the SMM entry code does not save vector
#   state for the handlers it calls;
# - no stack probes (__chkstk) and no stack protector: nothing would provide
#   them;
# - builtins disabled, so that no loop turns into a call to memset or memcpy;
# - 16-bit wide characters, as UEFI's CHAR16;
# - any global constructor is an error: nothing in the image would run it;
# - optimised for size above speed (-Oz): the image lives in SMRAM, and its
#   handlers run on error paths, where a few cycles more do not matter.
set(ERRORLOG_IMAGE_CXX_FLAGS
    --target=x86_64-unknown-windows
    -std=c++20
    -Oz
    -ffreestanding
    -nostdlibinc
    -nostdinc++
    -fno-exceptions
    -fno-rtti
    -fno-threadsafe-statics
    -fno-asynchronous-unwind-tables
    -fno-unwind-tables
    -fno-builtin
    -fno-stack-protector
    -mno-red-zone
    -mgeneral-regs-only
    -mno-stack-arg-probe
    -fshort-wchar
    -ffunction-sections
    -fdata-sections
    -Wall
    -Wextra
    -Werror
    -Wshadow
    -Wundef
    -Werror=global-constructors
    -Werror=exit-time-destructors
    -I${PROJECT_SOURCE_DIR})

# A DLL-style image based at 0 with its base relocations, entered at
# ImageEntryPoint, importing nothing.
# - Sections are aligned to 4 KiB in memory, so that an SMM core can give code
#   and data their own page protections (the linker's default for PE32+, so no
#   /align is given: lld-link warns about /align without /driver, and every
#   linker warning is an error here).
# - Read-only data goes into the code section. Each section costs SMRAM in
#   whole pages, and constants are as read-only as code; nothing becomes both
#   writable and executable. The base relocations keep a section of their
#   own: lld-link does not merge .reloc into another section.
# - Raw data is aligned to 32 bytes in the file, not the 512 the PE format
#   recommends: UEFI loaders read each section at its file offset and need no
#   more, and EDK2's own clang toolchain links its SMM drivers the same way.
set(ERRORLOG_IMAGE_LINK_FLAGS
    /nologo
    /WX
    /dll
    /base:0
    /filealign:32
    /merge:.rdata=.text
    /subsystem:efi_boot_service_driver
    /entry:ImageEntryPoint
    /nodefaultlib
    /opt:ref
    /Brepro)

set(image_objects "")
foreach(source IN LISTS ERRORLOG_IMAGE_SOURCES)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
  string(REGEX REPLACE "\\.cpp$" ".obj" object ${ERRORLOG_IMAGE_DIR}/obj/${relative})
  get_filename_component(object_dir ${object} DIRECTORY)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
    COMMAND ${ERRORLOG_IMAGE_CXX} ${ERRORLOG_IMAGE_CXX_FLAGS} -MD -MF ${object}.d -c ${source}
            -o ${object}
    DEPENDS ${source}
    DEPFILE ${object}.d
    COMMENT "Compiling ${relative} for the firmware image"
    VERBATIM COMMAND_EXPAND_LISTS)
  list(APPEND image_objects ${object})
endforeach()

set(checked_objects ${image_objects})
list(FILTER checked_objects INCLUDE REGEX "/driver/base/(BaseLib|CompilerSupport)\\.obj$")
list(JOIN checked_objects "|" checked_objects)

add_custom_command(
  OUTPUT ${ERRORLOG_IMAGE_PATH}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${ERRORLOG_IMAGE_PATH}
  COMMAND ${CMAKE_COMMAND} -DERRORLOG_OBJDUMP=${ERRORLOG_IMAGE_OBJDUMP}
          "-DERRORLOG_CHECK_OBJECTS=${checked_objects}" -P ${CMAKE_CURRENT_LIST_FILE}
  COMMAND ${ERRORLOG_IMAGE_LINKER} ${ERRORLOG_IMAGE_LINK_FLAGS}
          /implib:${ERRORLOG_IMAGE_DIR}/ErrorLogSmm.lib /out:${ERRORLOG_IMAGE_PATH}
          ${image_objects}
  DEPENDS ${image_objects} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Linking the firmware image ErrorLogSmm.efi"
  VERBATIM COMMAND_EXPAND_LISTS)

add_custom_target(ErrorLogSmmImage ALL DEPENDS ${ERRORLOG_IMAGE_PATH})
