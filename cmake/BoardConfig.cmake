# The board's values, set when the driver is built (driver/platform/BoardConfig.h
# maps them to the names the driver uses and checks their rules). The defaults
# are the values the driver has always had, so that a build that sets none makes
# the same image.
#
# Every value reaches every target of the build as an ERRORLOG_BOARD_* compile
# definition: the driver (the host build and the image), the simulator, which
# puts its hardware where the board has it, errlog-sim, the tests, the bench and
# the fuzzers.

set(ERRORLOG_PCIE_CONFIG_BASE "0xE0000000" CACHE STRING
    "Physical base of the PCI Express configuration window (256 MiB aligned, below 4 GiB)")
set(ERRORLOG_PRIVATE_CONFIG_BASE "0xFD000000" CACHE STRING
    "Physical base of the chipset's private register space (16 MiB aligned)")
set(ERRORLOG_SCI_GPIO_PAD "0x0100000C" CACHE STRING
    "The pad that raises the SCI: series << 24 | group << 16 | pad number")
set(ERRORLOG_ENABLE_SW_SMI "0x9E" CACHE STRING "Software SMI value that opens the logging gate")
set(ERRORLOG_DISABLE_SW_SMI "0x9D" CACHE STRING "Software SMI value that closes the logging gate")
set(ERRORLOG_EXTRA_SMRAM "" CACHE STRING
    "SMRAM the SMM access protocol does not report: a list of BASE:SIZE, at most 4")

set(ERRORLOG_EXTRA_SMRAM_SLOTS 4)

# The numbers go into C++ as they are written, so they must be C++ integer
# literals: decimal or 0x-hexadecimal, nothing else.
function(errorlog_board_number variable value)
  if(NOT value MATCHES "^(0[xX][0-9a-fA-F]+|[0-9]+)$")
    message(FATAL_ERROR "${variable} = \"${value}\": a number must be decimal or "
                        "0x-hexadecimal")
  endif()
endfunction()

errorlog_board_number(ERRORLOG_PCIE_CONFIG_BASE "${ERRORLOG_PCIE_CONFIG_BASE}")
errorlog_board_number(ERRORLOG_PRIVATE_CONFIG_BASE "${ERRORLOG_PRIVATE_CONFIG_BASE}")
errorlog_board_number(ERRORLOG_SCI_GPIO_PAD "${ERRORLOG_SCI_GPIO_PAD}")
errorlog_board_number(ERRORLOG_ENABLE_SW_SMI "${ERRORLOG_ENABLE_SW_SMI}")
errorlog_board_number(ERRORLOG_DISABLE_SW_SMI "${ERRORLOG_DISABLE_SW_SMI}")

set(ERRORLOG_BOARD_DEFINITIONS
    ERRORLOG_BOARD_PCIE_CONFIG_BASE=${ERRORLOG_PCIE_CONFIG_BASE}
    ERRORLOG_BOARD_PRIVATE_CONFIG_BASE=${ERRORLOG_PRIVATE_CONFIG_BASE}
    ERRORLOG_BOARD_SCI_GPIO_PAD=${ERRORLOG_SCI_GPIO_PAD}
    ERRORLOG_BOARD_ENABLE_SW_SMI=${ERRORLOG_ENABLE_SW_SMI}
    ERRORLOG_BOARD_DISABLE_SW_SMI=${ERRORLOG_DISABLE_SW_SMI})

list(LENGTH ERRORLOG_EXTRA_SMRAM count)
if(count GREATER ERRORLOG_EXTRA_SMRAM_SLOTS)
  message(FATAL_ERROR "ERRORLOG_EXTRA_SMRAM = \"${ERRORLOG_EXTRA_SMRAM}\": at most "
                      "${ERRORLOG_EXTRA_SMRAM_SLOTS} ranges")
endif()
set(slot 0)
foreach(range IN LISTS ERRORLOG_EXTRA_SMRAM)
  if(NOT range MATCHES "^([^:]+):([^:]+)$")
    message(FATAL_ERROR "ERRORLOG_EXTRA_SMRAM = \"${ERRORLOG_EXTRA_SMRAM}\": \"${range}\" is not "
                        "BASE:SIZE (ranges are separated by ';')")
  endif()
  set(base "${CMAKE_MATCH_1}")
  set(size "${CMAKE_MATCH_2}")
  errorlog_board_number("ERRORLOG_EXTRA_SMRAM base" "${base}")
  errorlog_board_number("ERRORLOG_EXTRA_SMRAM size" "${size}")
  list(APPEND ERRORLOG_BOARD_DEFINITIONS ERRORLOG_BOARD_EXTRA_SMRAM_BASE_${slot}=${base}
       ERRORLOG_BOARD_EXTRA_SMRAM_SIZE_${slot}=${size})
  math(EXPR slot "${slot} + 1")
endforeach()
while(slot LESS ERRORLOG_EXTRA_SMRAM_SLOTS)
  list(APPEND ERRORLOG_BOARD_DEFINITIONS ERRORLOG_BOARD_EXTRA_SMRAM_BASE_${slot}=0
       ERRORLOG_BOARD_EXTRA_SMRAM_SIZE_${slot}=0)
  math(EXPR slot "${slot} + 1")
endwhile()

# The default board: the one the image's documented figures are of.
if(ERRORLOG_PCIE_CONFIG_BASE EQUAL 0xE0000000 AND ERRORLOG_PRIVATE_CONFIG_BASE EQUAL 0xFD000000
   AND ERRORLOG_SCI_GPIO_PAD EQUAL 0x0100000C AND ERRORLOG_ENABLE_SW_SMI EQUAL 0x9E
   AND ERRORLOG_DISABLE_SW_SMI EQUAL 0x9D AND count EQUAL 0)
  set(ERRORLOG_BOARD_IS_DEFAULT ON)
else()
  set(ERRORLOG_BOARD_IS_DEFAULT OFF)
endif()

list(JOIN ERRORLOG_BOARD_DEFINITIONS " " shown)
if(CMAKE_SCRIPT_MODE_FILE)
  # Run as a script (cmake -D... -P), by the tests of the checks above: the
  # definitions a build with these values would have.
  message(STATUS "Board: ${shown}")
  return()
endif()
add_compile_definitions(${ERRORLOG_BOARD_DEFINITIONS})
message(STATUS "Board: ${shown}")
