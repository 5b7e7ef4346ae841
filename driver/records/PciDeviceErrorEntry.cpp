// PCI/PCI-X device entries: the builder behind LogPciDeviceError. The CPER
// PCI/PCI-X Device Error section carries the component's identification and
// location and no register data pairs, so it is the 40 bytes up to and
// including IO Number.
//
// Runs in SMM, called by the logging frame of ERROR_LOG_PROTOCOL.
#include "driver/records/PciDeviceErrorEntry.h"

#include "driver/base/HardwareAccess.h"
#include "driver/records/PciClassCode.h"
#include "driver/records/PciConfigSpace.h"
#include "driver/records/PciEntryOpening.h"
#include "driver/records/PciLocation.h"

extern "C" {

const PCI_ENTRY_KIND mPciDeviceEntryKind = {
    .CorrectedType = ERROR_TYPE_PCI_DEVICE_CORRECTED,
    .CorrectedOtherType = ERROR_TYPE_PCI_DEVICE_CORRECTED_OTHER,
    .UncorrectedType = ERROR_TYPE_PCI_DEVICE_UNCORRECTED,
    .RefusesNullBlock = TRUE,
    .SectionType = &gPciDeviceErrorSectionGuid,
    .SectionLength = PCI_DEVICE_ERROR_SECTION_LENGTH,
};

EFI_STATUS BuildPciDeviceErrorEntry(UINT16 ErrorType, PCI_LOCATION *Location,
                                    ERROR_STATUS_BLOCK *Block, UINT32 BlockLength) {
  PCI_DEVICE_ERROR_SECTION *Section;
  PCI_LOCATION Checked;
  const EFI_STATUS Status = PciEntryAppend(&mPciDeviceEntryKind, ErrorType, Location, Block,
                                           BlockLength, &Checked, (VOID **)&Section);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINTN Function = PciFunctionConfigOffset(&Checked);

  // The location in the section's order: function, device, bus, segment.
  Section->SegmentNumber = Checked.Segment;
  Section->BusNumber = Checked.Bus;
  Section->DeviceNumber = Checked.Device;
  Section->FunctionNumber = Checked.Function;

  Section->VendorId = PcieConfigRead16(Function + PCI_VENDOR_ID_OFFSET);
  Section->DeviceId = PcieConfigRead16(Function + PCI_DEVICE_ID_OFFSET);
  PciStoreClassCode(PcieConfigRead32(Function + PCI_CLASS_REVISION_OFFSET), Section->ClassCode);

  // The identification is valid; Memory Number and IO Number are valid too
  // and are 0: no register data pairs follow. Error Status stays 0 and not
  // valid.
  Section->ValidationBits =
      PCI_DEVICE_VALID_ID_INFO | PCI_DEVICE_VALID_MEMORY_NUMBER | PCI_DEVICE_VALID_IO_NUMBER;
  return EFI_SUCCESS;
}

} // extern "C"
