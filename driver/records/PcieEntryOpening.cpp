// The opening that the full and the short PCI Express entry share: the
// section's identification, command and status, and the bridge registers.
#include "driver/records/PcieEntryOpening.h"

#include "driver/base/HardwareAccess.h"
#include "driver/records/PciClassCode.h"
#include "driver/records/PciConfigSpace.h"
#include "driver/records/PciLocation.h"

extern "C" {

// For a bridge: the primary bus number replaces the bus byte, the secondary bus
// number, secondary status (bits 15:0) and bridge control (bits 31:16) fill
// their fields. The caller adds Validation Bits bit 5.
static VOID PcieSectionFillBridge(PCIE_ERROR_SECTION *Section, UINTN FunctionOffset) {
  Section->PrimaryBus = PcieConfigRead8(FunctionOffset + PCI_BRIDGE_PRIMARY_BUS_OFFSET);
  Section->SecondaryBus = PcieConfigRead8(FunctionOffset + PCI_BRIDGE_SECONDARY_BUS_OFFSET);
  Section->BridgeSecondaryStatus =
      PcieConfigRead16(FunctionOffset + PCI_BRIDGE_SECONDARY_STATUS_OFFSET);
  Section->BridgeControl = PcieConfigRead16(FunctionOffset + PCI_BRIDGE_CONTROL_OFFSET);
}

// Command, then Status, Vendor ID and Device ID read from the function, and
// the function, device, segment and bus of the location.
static VOID PcieSectionFillIdentity(PCIE_ERROR_SECTION *Section, UINTN FunctionOffset,
                                    const PCI_LOCATION *Location) {
  Section->Command = PcieConfigRead16(FunctionOffset + PCI_COMMAND_OFFSET);
  Section->Status = PcieConfigRead16(FunctionOffset + PCI_STATUS_OFFSET);
  Section->VendorId = PcieConfigRead16(FunctionOffset + PCI_VENDOR_ID_OFFSET);
  Section->DeviceId = PcieConfigRead16(FunctionOffset + PCI_DEVICE_ID_OFFSET);
  Section->Function = Location->Function;
  Section->Device = Location->Device;
  Section->Segment = Location->Segment;
  Section->PrimaryBus = Location->Bus;
}

EFI_STATUS PcieEntryOpen(const PCI_ENTRY_KIND *Kind, UINT16 ErrorType, const PCI_LOCATION *Location,
                         ERROR_STATUS_BLOCK *Block, UINT32 BlockLength, PCIE_ENTRY_OPENED *Opened) {
  PCIE_ERROR_SECTION *Section;
  const EFI_STATUS Status = PciEntryAppend(Kind, ErrorType, Location, Block, BlockLength,
                                           &Opened->Location, (VOID **)&Section);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINTN Function = PciFunctionConfigOffset(&Opened->Location);

  UINT64 ValidationBits = PCIE_VALID_VERSION | PCIE_VALID_COMMAND_STATUS | PCIE_VALID_DEVICE_ID;
  Section->Version = PCIE_ERROR_SECTION_VERSION;

  PcieSectionFillIdentity(Section, Function, &Opened->Location);

  // One read of the class and revision dword gives the class code and the
  // bridge test.
  const UINT32 ClassRevision = PcieConfigRead32(Function + PCI_CLASS_REVISION_OFFSET);
  PciStoreClassCode(ClassRevision, Section->ClassCode);
  if (PciIsBridge(ClassRevision)) {
    PcieSectionFillBridge(Section, Function);
    ValidationBits |= PCIE_VALID_BRIDGE_CONTROL_STATUS;
  }
  Section->ValidationBits = ValidationBits;
  Opened->Section = Section;
  Opened->ValidationBits = ValidationBits;
  return EFI_SUCCESS;
}

} // extern "C"
