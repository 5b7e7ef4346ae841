# Writes the error injector's choices and the values of its records from the
# real-SMM tests' scenario file, as C++ that the injector includes:
#
#   cmake -DSCENARIO=q35-test-platform/notify-scenario -DOUTPUT=.../InjectorChoices.h
#         -P q35-test-platform/InjectorChoices.cmake
#
# The scenario's other lines (the reports, the notify run) are the guest's and
# the host tests'. A line of a known keyword that does not parse stops the
# build, as does a missing fact.
cmake_minimum_required(VERSION 3.20)

file(STRINGS "${SCENARIO}" lines ENCODING UTF-8)

set(kinds_memory KindMemory)
set(kinds_pcie KindPcie)
set(kinds_pci-device KindPciDevice)
set(kinds_pcie-short KindPcieShort)
# The selectors of ClearErrorBlock.
set(selector_corrected 2)
set(selector_uncorrected 1)

set(hex "[0-9a-f][0-9a-f]")
set(function "([0-9a-f]+):([0-9a-f][0-9a-f]):([0-9a-f][0-9a-f])\\.([0-7])")
# BLOCK KIND TYPE NAME
set(record "(corrected|uncorrected) (memory|pcie|pci-device|pcie-short) ([0-9]+) (.+)")

# One INJECTION initializer from a choice byte and the four fields of `record`.
function(injection out byte block kind type name)
  set(${out} "{0x${byte}, \"${name}\", ${kinds_${kind}}, ${type}, ${selector_${block}}}"
      PARENT_SCOPE)
endfunction()

# {Segment, Bus, Device, Function} from SEGMENT:BUS:DEVICE.FUNCTION.
function(location out text)
  if(NOT text MATCHES "^${function}$")
    message(FATAL_ERROR "${SCENARIO}: \"${text}\" is no PCI function")
  endif()
  set(fields)
  foreach(group 1 2 3 4)
    math(EXPR value "0x${CMAKE_MATCH_${group}}" OUTPUT_FORMAT DECIMAL)
    list(APPEND fields ${value})
  endforeach()
  list(JOIN fields ", " fields)
  set(${out} "{${fields}}" PARENT_SCOPE)
endfunction()

set(choices)
set(memory_fields)
foreach(line IN LISTS lines)
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  string(REGEX MATCH "^[a-z-]+" keyword "${line}")
  if(line MATCHES "^choice (${hex}) ${record}$")
    injection(text ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4}
              "${CMAKE_MATCH_5}")
    string(APPEND choices "    ${text},\n")
  elseif(line MATCHES "^two-records (${hex}) (${hex}) ${record}$")
    set(two_records ${CMAKE_MATCH_1})
    set(two_records_first ${CMAKE_MATCH_2})
    injection(second_of_two ${CMAKE_MATCH_1} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} ${CMAKE_MATCH_5}
              "${CMAKE_MATCH_6}")
  elseif(line MATCHES "^notify-only (${hex})$")
    set(notify_only ${CMAKE_MATCH_1})
  elseif(line MATCHES "^clear-first (${hex})$")
    set(clear_first ${CMAKE_MATCH_1})
  elseif(line MATCHES "^pcie-function (.+)$")
    location(pcie_function "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^pci-function (.+)$")
    location(pci_function "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^short-value (0x[0-9A-Fa-f]+)$")
    set(short_value ${CMAKE_MATCH_1})
  elseif(line MATCHES "^memory-address (0x[0-9A-Fa-f]+)$")
    set(memory_address ${CMAKE_MATCH_1})
  elseif(line MATCHES "^memory ([A-Za-z]+) (0x[0-9A-Fa-f]+|[0-9]+)$")
    string(APPEND memory_fields "  Record->${CMAKE_MATCH_1} = ${CMAKE_MATCH_2};\n")
  elseif(keyword MATCHES "^(choice|two-records|notify-only|clear-first|pcie-function|pci-function|short-value|memory-address|memory)$")
    message(FATAL_ERROR "${SCENARIO}: cannot read the line \"${line}\"")
  endif()
endforeach()

foreach(fact choices two_records second_of_two notify_only clear_first pcie_function pci_function
             short_value memory_address memory_fields)
  if(NOT DEFINED ${fact} OR "${${fact}}" STREQUAL "")
    message(FATAL_ERROR "${SCENARIO}: no ${fact}")
  endif()
endforeach()

set(text "// Made from q35-test-platform/notify-scenario by
// q35-test-platform/InjectorChoices.cmake when the test platform is built:
// change the scenario, not this file.
#pragma once

#include \"q35-test-platform/Injection.h\"

namespace q35 {

// The choices, one per record kind and source.
constexpr INJECTION kInjections[] = {
${choices}};
// Choice 0x${two_records} logs choice 0x${two_records_first}'s record and then kSecondOfTwo before
// one NotifyOs; choice 0x${notify_only} calls NotifyOs alone.
constexpr UINT8 kTwoRecordsChoice = 0x${two_records};
constexpr UINT8 kTwoRecordsFirst = 0x${two_records_first};
constexpr UINT8 kNotifyOnlyChoice = 0x${notify_only};
constexpr INJECTION kSecondOfTwo = ${second_of_two};
// The flag that has the target block cleared before the record is logged.
constexpr UINT8 kClearFirst = 0x${clear_first};

// The functions named in PCI records.
constexpr PCI_LOCATION kPcieFunction = ${pcie_function};
constexpr PCI_LOCATION kPciFunction = ${pci_function};
// The short entry's caller value.
constexpr UINT32 kShortEntryValue = ${short_value};

// The memory record's address, in the records that name one, and its other
// fields.
constexpr UINT64 kMemoryAddress = ${memory_address};
inline void SetMemoryFields(MEMORY_ERROR_INFO *Record) {
${memory_fields}}

} // namespace q35
")
# Written only when it changes, so that what includes it is not rebuilt for
# nothing.
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${text}" @ONLY)
