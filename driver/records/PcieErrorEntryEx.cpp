// Short PCI Express entries: LogPcieErrorEx and its builder. The section is
// the full 208-byte CPER PCI Express Error section, filled with identification,
// command and status and the bridge registers only, and with the caller's
// 32-bit value in the reserved dword at section offset 20. Capability
// Structure and AER Info (bytes 52 to 207) are not written and not marked
// valid.
//
// Runs in SMM, called by an SMM error handler through ERROR_LOG_PROTOCOL.
#include "driver/chipset/HardwareAccess.h"
#include "driver/core/ErrorLogMembers.h"
#include "driver/core/LoggingGate.h"
#include "driver/records/PciConfig.h"

extern "C" {

EFI_STATUS BuildPcieErrorEntryEx(UINT16 ErrorType, PCI_LOCATION *Location,
                                 ERROR_STATUS_BLOCK *Block, UINT32 BlockLength, UINT32 Value) {
  BOOLEAN Corrected;
  switch (ErrorType) {
  case ERROR_TYPE_PCIE_EX_CORRECTED:
  case ERROR_TYPE_PCIE_EX_CORRECTED_OTHER:
    Corrected = TRUE;
    break;
  case ERROR_TYPE_PCIE_EX_UNCORRECTED:
    Corrected = FALSE;
    break;
  default:
    return EFI_NOT_FOUND;
  }
  // The block comes from the logging frame, which never passes a null one.
  if (!PciLocationValid(Location)) {
    return EFI_INVALID_PARAMETER;
  }

  ERROR_DATA_ENTRY *Entry;
  const EFI_STATUS Status = AppendErrorDataEntry(
      Block, BlockLength, Corrected, Corrected ? ERROR_SEVERITY_CORRECTED : ERROR_SEVERITY_FATAL,
      &gPcieErrorSectionGuid, PCIE_ERROR_SECTION_LENGTH, &Entry);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PCIE_ERROR_SECTION *Section = (PCIE_ERROR_SECTION *)EntrySection(Entry);
  const UINTN Function = PciFunctionConfigOffset(Location);

  Section->ValidationBits =
      PCIE_VALID_PORT_TYPE | PCIE_VALID_VERSION | PCIE_VALID_COMMAND_STATUS | PCIE_VALID_DEVICE_ID;
  Section->Reserved = Value;
  Section->PortType = PCIE_PORT_TYPE_ENDPOINT;
  Section->Version = PCIE_ERROR_SECTION_VERSION;

  PcieSectionFillIdentity(Section, Function, Location);
  // Class Code bytes 0 and 1: programming interface (0x09) and sub-class (0x0A).
  const UINT16 ClassLow = PcieConfigRead16(Function + PCI_PROG_IF_OFFSET);
  Section->ClassCode[0] = (UINT8)ClassLow;
  Section->ClassCode[1] = (UINT8)(ClassLow >> 8);

  if (PciIsBridge(PcieConfigRead32(Function + PCI_CLASS_REVISION_OFFSET))) {
    PcieSectionFillBridge(Section, Function);
  }

  Section->DeviceSerialNumber = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LogPcieErrorEx(ERROR_LOG_PROTOCOL *This, UINT16 ErrorType, PCI_LOCATION *Location,
                                 UINT32 Value) {
  (void)This;
  if (!mLoggingEnabled) {
    return EFI_NOT_READY;
  }
  ERROR_BLOCK_REF Ref;
  const EFI_STATUS Status = BeginLogging(ErrorType == ERROR_TYPE_PCIE_EX_CORRECTED ||
                                             ErrorType == ERROR_TYPE_PCIE_EX_CORRECTED_OTHER,
                                         &Ref);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return BuildPcieErrorEntryEx(ErrorType, Location, Ref.Block, Ref.BlockLength, Value);
}

} // extern "C"
