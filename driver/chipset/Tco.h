// The chipset's TCO block, as the NMI notification uses it: where its I/O
// base is found and how it is read (the TCO base register in the private
// register space), and the registers and bits behind that base. What the
// notification does with them, and the base it records at the lock, are the
// NMI path's (notify/NotifyNmi.cpp).
//
// The TCO block is where the chipset turns NMI sources into NMIs or SMIs and
// where software raises an NMI of its own; the driver touches it only to
// raise the NMI that announces new uncorrected records.
#pragma once

#include "driver/base/HardwareAccess.h"

// The TCO base register: port 0xEF of the private register space, offset
// 0x2778, 16 bits; bits 15:5 hold the TCO I/O base. All ones where nothing
// decodes there.
#define TCO_BASE_PORT_ID 0xEFU
#define TCO_BASE_REGISTER_OFFSET 0x2778U
#define TCO_BASE_REGISTER                                                                          \
  ((UINT64)PRIVATE_CONFIG_BASE | (TCO_BASE_PORT_ID << PRIVATE_PORT_SHIFT) |                        \
   TCO_BASE_REGISTER_OFFSET)
#define TCO_BASE_MASK 0xFFE0U
#define TCO_BASE_REGISTER_ABSENT 0xFFFF

// I/O registers from the TCO base.
#define TCO_STATUS 0x04  // 16-bit
#define TCO_CONTROL 0x09 // 8-bit: the upper byte of the TCO control word
#define TCO_CONTROL_NMI_NOW 0x01
#define TCO_CONTROL_NMI_TO_SMI 0x02
// TCO status word. Bit 12 is the processor SERR status: latched when the
// processor signals a system error, and cleared by writing 1 (write-1-to-clear
// like every other status bit of the word). Bit 0 is the NMI-to-SMI status:
// read-only, set while an NMI source is latched that NMI-to-SMI routing turned
// into an SMI; it falls once the source, the SERR NMI status at port 0x61, is
// cleared.
#define TCO_STATUS_CPU_SERR 0x1000
#define TCO_STATUS_NMI_TO_SMI 0x0001

// One read of the TCO base register, as every user of the base makes it: the
// raw 16 bits, all ones included; the base is Register & TCO_BASE_MASK.
static inline UINT16 TcoBaseRegisterRead(VOID) {
  return MmioRead16(TCO_BASE_REGISTER);
}
