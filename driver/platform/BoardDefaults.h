// The default board: the values a build takes where neither the CMake cache
// nor an EDK2 platform's PCDs set one (BoardConfig.h), and the GPE status
// register and bit of its SCI pad, which the package's SSDT clears in the
// GPE's method (integration/edk2/ErrorLogSmmPkg/Acpi/HardwareErrorDevice.asl).
//
// Nothing but #defines of plain integers: the ASL compiler's preprocessor
// includes this file too, and its folding of the expressions below gives the
// same AML as the literal values would.
#pragma once

#define ERRORLOG_DEFAULT_PCIE_CONFIG_BASE 0xE0000000
#define ERRORLOG_DEFAULT_PRIVATE_CONFIG_BASE 0xFD000000
#define ERRORLOG_DEFAULT_SCI_GPIO_PAD 0x0100000C
#define ERRORLOG_DEFAULT_ENABLE_SW_SMI 0x9E
#define ERRORLOG_DEFAULT_DISABLE_SW_SMI 0x9D

// The default SCI pad is pad 12 of group 0 of the wide series. That group
// lives in GPIO community port 0xAF of the private register space, with its
// GPE status register (one bit a pad, pads 0 to 31 in the first dword) at
// offset 0x140: the first row of the wide GPIO table (chipset/GpioGroups.cpp),
// which the driver reads the status through, and which a test holds to these
// values.
#define ERRORLOG_DEFAULT_SCI_GPIO_COMMUNITY_PORT 0xAF
#define ERRORLOG_DEFAULT_SCI_GPE_STATUS_OFFSET 0x140
#define ERRORLOG_DEFAULT_SCI_GPE_STATUS                                                            \
  (ERRORLOG_DEFAULT_PRIVATE_CONFIG_BASE | (ERRORLOG_DEFAULT_SCI_GPIO_COMMUNITY_PORT << 16) |       \
   ERRORLOG_DEFAULT_SCI_GPE_STATUS_OFFSET)
#define ERRORLOG_DEFAULT_SCI_GPE_BIT (1 << (ERRORLOG_DEFAULT_SCI_GPIO_PAD & 0x1F))
