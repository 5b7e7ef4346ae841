// PCI/PCI-X device entries: LogPciDeviceError and its builder. The CPER
// PCI/PCI-X Device Error section carries the component's identification and
// location and no register data pairs, so it is the 40 bytes up to and
// including IO Number.
//
// Runs in SMM, called by an SMM error handler through ERROR_LOG_PROTOCOL.
#include "driver/chipset/HardwareAccess.h"
#include "driver/core/ErrorLogMembers.h"
#include "driver/core/LoggingGate.h"
#include "driver/records/PciConfig.h"
#include "driver/records/PciDeviceErrorSection.h"

extern "C" {

EFI_STATUS BuildPciDeviceErrorEntry(UINT16 ErrorType, PCI_LOCATION *Location,
                                    ERROR_STATUS_BLOCK *Block, UINT32 BlockLength) {
  BOOLEAN Corrected;
  switch (ErrorType) {
  case ERROR_TYPE_PCI_DEVICE_CORRECTED:
  case ERROR_TYPE_PCI_DEVICE_CORRECTED_OTHER:
    Corrected = TRUE;
    break;
  case ERROR_TYPE_PCI_DEVICE_UNCORRECTED:
    Corrected = FALSE;
    break;
  default:
    return EFI_NOT_FOUND;
  }
  if (Block == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (!PciLocationValid(Location)) {
    return EFI_INVALID_PARAMETER;
  }

  ERROR_DATA_ENTRY *Entry;
  const EFI_STATUS Status = AppendErrorDataEntry(
      Block, BlockLength, Corrected, Corrected ? ERROR_SEVERITY_CORRECTED : ERROR_SEVERITY_FATAL,
      &gPciDeviceErrorSectionGuid, PCI_DEVICE_ERROR_SECTION_LENGTH, &Entry);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PCI_DEVICE_ERROR_SECTION *Section = (PCI_DEVICE_ERROR_SECTION *)EntrySection(Entry);
  const UINTN Function = PciFunctionConfigOffset(Location);

  Section->ValidationBits = 0;
  // The location in the section's order: function, device, bus, segment.
  Section->SegmentNumber = Location->Segment;
  Section->BusNumber = Location->Bus;
  Section->DeviceNumber = Location->Device;
  Section->FunctionNumber = Location->Function;

  Section->VendorId = PcieConfigRead16(Function + PCI_VENDOR_ID_OFFSET);
  Section->DeviceId = PcieConfigRead16(Function + PCI_DEVICE_ID_OFFSET);
  // Class Code bytes 0 and 1: programming interface (0x09) and sub-class (0x0A).
  const UINT16 ClassLow = PcieConfigRead16(Function + PCI_PROG_IF_OFFSET);
  Section->ClassCode[0] = (UINT8)ClassLow;
  Section->ClassCode[1] = (UINT8)(ClassLow >> 8);

  // The identification is valid; Memory Number and IO Number are valid too
  // and are 0: no register data pairs follow. Error Status stays not valid.
  Section->ValidationBits |=
      PCI_DEVICE_VALID_ID_INFO | PCI_DEVICE_VALID_MEMORY_NUMBER | PCI_DEVICE_VALID_IO_NUMBER;

  Section->ErrorStatus = 0;
  Section->MemoryNumber = 0;
  Section->IoNumber = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LogPciDeviceError(ERROR_LOG_PROTOCOL *This, UINT16 ErrorType,
                                    PCI_LOCATION *Location) {
  (void)This;
  if (!mLoggingEnabled) {
    return EFI_NOT_READY;
  }
  ERROR_BLOCK_REF Ref;
  const EFI_STATUS Status = BeginLogging(ErrorType == ERROR_TYPE_PCI_DEVICE_CORRECTED ||
                                             ErrorType == ERROR_TYPE_PCI_DEVICE_CORRECTED_OTHER,
                                         &Ref);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return BuildPciDeviceErrorEntry(ErrorType, Location, Ref.Block, Ref.BlockLength);
}

} // extern "C"
