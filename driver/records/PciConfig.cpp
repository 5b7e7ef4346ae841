// The opening of the PCI entry builders, the location check, window offset and
// bridge test, and the section fields that more than one builder fills.
#include "driver/records/PciConfig.h"

#include "driver/base/HardwareAccess.h"

extern "C" {

BOOLEAN PciEntryCorrected(const PCI_ENTRY_KIND *Kind, UINT16 ErrorType) {
  return (ErrorType == Kind->CorrectedType || ErrorType == Kind->CorrectedOtherType) ? TRUE : FALSE;
}

// One read of each byte of the caller's location: the caller may pass memory
// that something else writes (outside SMRAM, say), and a location checked and
// then read again could name a function the check never saw.
static VOID ReadLocationOnce(const PCI_LOCATION *Location, PCI_LOCATION *Copy) {
  const volatile PCI_LOCATION *Shared = Location;
  Copy->Segment = Shared->Segment;
  Copy->Bus = Shared->Bus;
  Copy->Device = Shared->Device;
  Copy->Function = Shared->Function;
}

EFI_STATUS PciEntryAppend(const PCI_ENTRY_KIND *Kind, UINT16 ErrorType,
                          const PCI_LOCATION *Location, ERROR_STATUS_BLOCK *Block,
                          UINT32 BlockLength, PCI_LOCATION *Copy, VOID **Section) {
  const BOOLEAN Corrected = PciEntryCorrected(Kind, ErrorType);
  if (!Corrected && ErrorType != Kind->UncorrectedType) {
    return EFI_NOT_FOUND;
  }
  if (Kind->RefusesNullBlock && Block == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Checked before any register is read: every read of the builder lies within
  // the located function's 4 KiB.
  if (Location == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ReadLocationOnce(Location, Copy);
  if (!PciLocationValid(Copy)) {
    return EFI_INVALID_PARAMETER;
  }

  ERROR_ENTRY_DESCRIPTION Description = {};
  Description.Corrected = Corrected;
  Description.Severity = Corrected ? ERROR_SEVERITY_CORRECTED : ERROR_SEVERITY_FATAL;
  Description.Revision = ERROR_DATA_ENTRY_REVISION;
  Description.RestartWithoutCorrectable = FALSE;
  Description.SectionType = Kind->SectionType;
  Description.SectionLength = Kind->SectionLength;
  ERROR_DATA_ENTRY *Entry;
  const EFI_STATUS Status = AppendErrorDataEntry(Block, BlockLength, &Description, &Entry);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Section = EntrySection(Entry);
  return EFI_SUCCESS;
}

BOOLEAN PciLocationValid(const PCI_LOCATION *Location) {
  if (Location == nullptr) {
    return FALSE;
  }
  // Device and Function are 5- and 3-bit fields of the window address; larger
  // values would carry into the next bus or beyond the window's 256 MiB.
  return (Location->Device <= PCI_MAX_DEVICE && Location->Function <= PCI_MAX_FUNCTION) ? TRUE
                                                                                        : FALSE;
}

UINTN PciFunctionConfigOffset(const PCI_LOCATION *Location) {
  return PCI_CONFIG_OFFSET(Location->Bus, Location->Device, Location->Function, 0);
}

BOOLEAN PciIsBridge(UINT32 ClassRevision) {
  // The revision ID in bits 7:0 does not matter.
  const UINT32 Class = ClassRevision & 0xFFFFFF00U;
  return (Class == 0x06040000U || Class == 0x06040100U) ? TRUE : FALSE;
}

VOID PciStoreClassCode(UINT32 ClassRevision, UINT8 *ClassCode) {
  // Configuration bytes 0x09, 0x0A and 0x0B: programming interface,
  // sub-class, base class.
  ClassCode[0] = (UINT8)(ClassRevision >> 8);
  ClassCode[1] = (UINT8)(ClassRevision >> 16);
  ClassCode[2] = (UINT8)(ClassRevision >> 24);
}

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
