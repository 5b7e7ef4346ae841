// The chipset's sideband bridge (bus 0, device 31, function 1): one message at
// a time to a register of a port of the chipset's private register space. The
// GPIO lock registers are set this way; nothing else sends messages.
#pragma once

#include "driver/platform/Uefi.h"

// Bridge registers, in its configuration space.
#define SIDEBAND_VENDOR_ID 0x00        // 16-bit; 0xFFFF while the bridge is hidden
#define SIDEBAND_ADDRESS 0xD0          // 32-bit: port id 31:24, offset 15:0
#define SIDEBAND_DATA 0xD4             // 32-bit: the dword to write
#define SIDEBAND_STATUS_CONTROL 0xD8   // 16-bit: busy 0, response 2:1, posted 7, opcode 15:8
#define SIDEBAND_ROUTING 0xDA          // 16-bit
#define SIDEBAND_EXTENDED_ADDRESS 0xDC // 32-bit: offset bits 31:16 in 15:0
#define SIDEBAND_HIDE 0xE1             // 8-bit: 1 hides the bridge, 0 shows it

#define SIDEBAND_BUSY 0x0001U
#define SIDEBAND_ADDRESS_PORT_SHIFT 24
#define SIDEBAND_ADDRESS_OFFSET_MASK 0xFFFFU
#define SIDEBAND_EXTENDED_ADDRESS_SHIFT 16 // the offset's bits above the address register's
#define SIDEBAND_CONTROL_KEPT 0x7F         // bits 6:0 go back as read; posted (bit 7) clear
#define SIDEBAND_OPCODE_SHIFT 8
#define SIDEBAND_RESPONSE_SHIFT 1
#define SIDEBAND_RESPONSE_MASK 3
#define SIDEBAND_ROUTING_VALUE 0xF000U
#define SIDEBAND_OPCODE_WRITE 0x13
// Reads of the status register that a wait for the bridge may take.
#define SIDEBAND_POLL_LIMIT 0x0FFFFFFFU
// The response byte of a message that was started and never completed.
#define SIDEBAND_RESPONSE_NONE 4

extern "C" {

// Sends one message. EFI_SUCCESS when it completed with response 0;
// EFI_DEVICE_ERROR when the bridge stayed busy (before the message or after
// its start) or completed with another response, which *Response then holds.
// Null Data or Response: EFI_INVALID_PARAMETER, before the bridge is touched.
EFI_STATUS SidebandMessage(UINT8 PortId, UINT32 Offset, UINT8 Opcode, UINT32 *Data,
                           UINT8 *Response);

} // extern "C"
