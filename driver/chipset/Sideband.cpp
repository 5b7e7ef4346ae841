// One sideband message through the bridge on bus 0, device 31, function 1.
//
// The bridge may be hidden by the platform (its configuration space then reads
// all ones); it is shown for the length of the message and hidden again on
// every way out. Both waits on its busy bit are polls bounded by a count of
// reads, with no delay: every read reaches the bridge.
#include "driver/chipset/Sideband.h"

#include "driver/base/HardwareAccess.h"

extern "C" {

static UINT64 BridgeRegister(UINT32 Register) {
  return PCIE_CONFIG_BASE + PCI_CONFIG_OFFSET(0, 31, 1, Register);
}

// Polls the status register until busy reads clear. TRUE with the value of
// that read in *Status; FALSE when every read of the budget showed busy.
static BOOLEAN WaitBridgeIdle(UINT16 *Status) {
  for (UINT32 Reads = 0; Reads < SIDEBAND_POLL_LIMIT; Reads++) {
    const UINT16 Value = MmioRead16(BridgeRegister(SIDEBAND_STATUS_CONTROL));
    if ((Value & SIDEBAND_BUSY) == 0) {
      *Status = Value;
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS SidebandMessage(UINT8 PortId, UINT32 Offset, UINT8 Opcode, UINT32 *Data,
                           UINT8 *Response) {
  if (Data == nullptr || Response == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  // 1. A hidden bridge is shown for the message.
  const BOOLEAN Hidden = MmioRead16(BridgeRegister(SIDEBAND_VENDOR_ID)) == 0xFFFF ? TRUE : FALSE;
  if (Hidden) {
    MmioWrite8(BridgeRegister(SIDEBAND_HIDE), 0);
  }

  EFI_STATUS Status = EFI_DEVICE_ERROR;
  UINT16 Completion = 0;
  // 2. Never start a message while another is in flight.
  if (WaitBridgeIdle(&Completion)) {
    // 3. Target: port id and the offset's low half, then its high half.
    MmioWrite32(BridgeRegister(SIDEBAND_ADDRESS), ((UINT32)PortId << SIDEBAND_ADDRESS_PORT_SHIFT) |
                                                      (Offset & SIDEBAND_ADDRESS_OFFSET_MASK));
    MmioWrite32(BridgeRegister(SIDEBAND_EXTENDED_ADDRESS),
                Offset >> SIDEBAND_EXTENDED_ADDRESS_SHIFT);
    // 4. Until a completion is seen the response is "none".
    *Response = SIDEBAND_RESPONSE_NONE;
    // 5. Opcode in bits 15:8, posted bit 7 clear, bits 6:0 as read.
    const UINT16 Control = MmioRead16(BridgeRegister(SIDEBAND_STATUS_CONTROL));
    MmioWrite16(
        BridgeRegister(SIDEBAND_STATUS_CONTROL),
        (UINT16)((Control & SIDEBAND_CONTROL_KEPT) | ((UINT16)Opcode << SIDEBAND_OPCODE_SHIFT)));
    // 6. Routing, then the data.
    MmioWrite16(BridgeRegister(SIDEBAND_ROUTING), SIDEBAND_ROUTING_VALUE);
    MmioWrite32(BridgeRegister(SIDEBAND_DATA), *Data);
    // 7. Start.
    const UINT16 Start = MmioRead16(BridgeRegister(SIDEBAND_STATUS_CONTROL));
    MmioWrite16(BridgeRegister(SIDEBAND_STATUS_CONTROL), (UINT16)(Start | SIDEBAND_BUSY));
    // 8. Completion, with a budget of its own; the response is in bits 2:1 of
    //    the read that showed the bridge idle.
    if (WaitBridgeIdle(&Completion)) {
      *Response = (UINT8)((Completion >> SIDEBAND_RESPONSE_SHIFT) & SIDEBAND_RESPONSE_MASK);
      Status = *Response == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
    }
  }

  // 9. Hide it again on every path, the time-outs included.
  if (Hidden) {
    MmioWrite8(BridgeRegister(SIDEBAND_HIDE), 1);
  }
  return Status;
}

} // extern "C"
