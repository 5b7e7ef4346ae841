# The real-SMM tests boot OVMF with the driver (the firmware images that
# q35-test-platform/firmware-variants.json lists), the guest of build-guest and
# QEMU with the chipset pieces of build-qemu. Each part is prepared by a CTest
# fixture, a test that runs its cached build script (tests/image/real-smm-part)
# and writes where the part is into real-smm/ of the build folder, which the
# tests read; a part that cannot be had here is written as "missing: ..." and
# the tests skip with that line. Per image, a machine fixture gathers its parts,
# so that each discovered test needs one fixture.
#
# The fixtures are added with ERRORLOG_REAL_SMM_TESTS (the gcc preset sets it);
# without them the tests find no parts and skip, and no firmware is built.
option(ERRORLOG_REAL_SMM_TESTS "Prepare the real-SMM tests' firmware, guest and QEMU as CTest fixtures" OFF)

set(parts ${PROJECT_BINARY_DIR}/real-smm)
set(part_script ${CMAKE_CURRENT_SOURCE_DIR}/image/real-smm-part)
set(manifest_file ${PROJECT_SOURCE_DIR}/q35-test-platform/firmware-variants.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manifest_file})
file(READ ${manifest_file} manifest)

# Optional members of an entry: empty when absent.
function(variant_member out index member)
  string(JSON value ERROR_VARIABLE absent GET "${manifest}" variants ${index} ${member})
  if(absent)
    set(value "")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

if(ERRORLOG_REAL_SMM_TESTS)
  # Building QEMU or OVMF the first time takes minutes on a small machine.
  foreach(part guest qemu)
    add_test(NAME RealSmmParts.${part} COMMAND bash ${part_script} ${parts}/${part} ${part})
    set_tests_properties(RealSmmParts.${part} PROPERTIES FIXTURES_SETUP real-smm-${part} TIMEOUT 3600)
  endforeach()
endif()

# The machine tests' names (gtest patterns), which the ordinary discovery leaves out.
set(machine_tests "*/QemuChipset*")
gtest_discover_tests(errorlog_tests NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 TEST_FILTER "*/QemuChipset*"
                     PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED real-smm-qemu)

string(JSON count LENGTH "${manifest}" variants)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON name GET "${manifest}" variants ${index} name)
  string(JSON tests GET "${manifest}" variants ${index} tests)
  variant_member(prefix ${index} test_prefix)
  variant_member(route ${index} route_environment)
  variant_member(board_sim ${index} board_errlog_sim)
  set(also "")
  variant_member(also_json ${index} also)
  if(also_json)
    string(JSON also_count LENGTH "${also_json}")
    math(EXPR also_last "${also_count} - 1")
    foreach(also_index RANGE ${also_last})
      string(JSON other GET "${also_json}" ${also_index})
      list(APPEND also ${other})
    endforeach()
  endif()

  if(ERRORLOG_REAL_SMM_TESTS)
    set(firmware_command bash ${part_script} ${parts}/firmware-${name} firmware ${PROJECT_BINARY_DIR} ${name})
    set(machine_parts ${parts}/firmware-${name})
    if(board_sim STREQUAL "ON")
      list(APPEND firmware_command ${parts}/errlog-sim-${name})
      list(APPEND machine_parts ${parts}/errlog-sim-${name})
    endif()
    add_test(NAME RealSmmParts.firmware-${name} COMMAND ${firmware_command})
    # The images another one needs are built first: a broken image of the
    # binary route then only has the firmware volumes made again.
    list(TRANSFORM also PREPEND firmware- OUTPUT_VARIABLE also_fixtures)
    set_tests_properties(RealSmmParts.firmware-${name} PROPERTIES FIXTURES_SETUP firmware-${name}
                         FIXTURES_REQUIRED "${also_fixtures}" TIMEOUT 3600)
    # They take the EDK2 workspace's lock one at a time: in the manifest's
    # order, which keeps each rebuild small (the routes differ in a PCD that
    # much of OVMF reads: the binary route's images first).
    if(previous_setup)
      set_tests_properties(RealSmmParts.firmware-${name} PROPERTIES DEPENDS ${previous_setup})
    endif()
    set(previous_setup RealSmmParts.firmware-${name})
    list(TRANSFORM also PREPEND ${parts}/firmware- OUTPUT_VARIABLE also_parts)
    add_test(NAME RealSmmParts.machine-${name}
             COMMAND bash ${part_script} ${parts}/machine-${name} machine ${machine_parts} ${also_parts}
                     ${parts}/guest ${parts}/qemu)
    set_tests_properties(RealSmmParts.machine-${name} PROPERTIES FIXTURES_SETUP real-smm-${name}
                         FIXTURES_REQUIRED "firmware-${name};${also_fixtures};real-smm-guest;real-smm-qemu")
  endif()

  set(properties TIMEOUT 300 FIXTURES_REQUIRED real-smm-${name})
  if(route)
    list(APPEND properties ENVIRONMENT ERRORLOG_Q35_ROUTE=${route})
  endif()
  gtest_discover_tests(errorlog_tests NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 TEST_PREFIX "${prefix}"
                       TEST_FILTER "${tests}" PROPERTIES ${properties})
  string(REGEX REPLACE "-.*" "" positive "${tests}")
  string(APPEND machine_tests ":${positive}")
endforeach()
set(ERRORLOG_MACHINE_TESTS "${machine_tests}")

# Every change of the broken images finds its text exactly once in the tree,
# in every build (a driver edit that moves such a text fails here, not only
# when the firmware is built); the second test shows a change whose text is
# gone is refused.
add_test(NAME FirmwareVariants.EachChangeFindsItsTextOnce
         COMMAND bash ${PROJECT_SOURCE_DIR}/q35-test-platform/build-firmware --check)
string(REPLACE "0x7C, 0x83, 0xB1}};" "0x7C, 0x83, 0xB2}};" stale_manifest "${manifest}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/firmware-variants-stale.json "${stale_manifest}")
add_test(NAME FirmwareVariants.AChangeWhoseTextIsGoneIsRefused
         COMMAND bash ${PROJECT_SOURCE_DIR}/q35-test-platform/build-firmware --check
                 ${CMAKE_CURRENT_BINARY_DIR}/firmware-variants-stale.json)
set_tests_properties(FirmwareVariants.AChangeWhoseTextIsGoneIsRefused PROPERTIES PASS_REGULAR_EXPRESSION
                     "wrong-memory-section-guid: driver/records/MemoryErrorSection.h has the text to change 0 times")
