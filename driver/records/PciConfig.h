// Helpers shared by the PCI entry builders: the type-code table of each kind
// of PCI entry and the refusals and append that open every builder, the check
// of a caller's PCI_LOCATION, the window offset of a located function, the
// PCI-to-PCI bridge test and the bridge fields of a CPER PCI Express Error
// section.
//
// Runs in SMM on behalf of an error handler. A location is checked before any
// configuration register is read for it, so that every read of a builder lies
// within the located function's 4 KiB of the window.
#pragma once

#include "driver/records/PcieErrorSection.h"

// Standard configuration header registers (PCI Local Bus).
#define PCI_VENDOR_ID_OFFSET 0x00
#define PCI_DEVICE_ID_OFFSET 0x02
#define PCI_COMMAND_OFFSET 0x04
#define PCI_STATUS_OFFSET 0x06
#define PCI_CLASS_REVISION_OFFSET 0x08
#define PCI_CAPABILITY_POINTER_OFFSET 0x34
// Type 1 (PCI-to-PCI bridge) header registers.
#define PCI_BRIDGE_PRIMARY_BUS_OFFSET 0x18
#define PCI_BRIDGE_SECONDARY_BUS_OFFSET 0x19
#define PCI_BRIDGE_SECONDARY_STATUS_OFFSET 0x1E
#define PCI_BRIDGE_CONTROL_OFFSET 0x3E

// Status register bit 4: the function has a standard capability list.
#define PCI_STATUS_CAPABILITIES_LIST 0x10

// The standard list lives behind the 64-byte header, within the first 256
// bytes; the extended list from 0x100 to the end of the 4 KiB.
#define PCI_STANDARD_HEADER_SIZE 0x40
#define PCI_STANDARD_CONFIG_SIZE 0x100
#define PCIE_EXTENDED_CONFIG_START 0x100
#define PCIE_EXTENDED_CONFIG_END 0x1000

// Capability IDs.
#define PCI_CAPABILITY_ID_PCI_EXPRESS 0x10
#define PCIE_EXTENDED_CAPABILITY_ID_AER 0x0001

// Bytes of the field filled from the PCI Express Capability Structure, and of
// the AER extended capability copied into AER Info.
#define PCIE_CAPABILITY_FIELD_SIZE 60
#define PCIE_AER_COPY_SIZE 56

// Locations beyond the PCI limits.
#define PCI_MAX_DEVICE 31
#define PCI_MAX_FUNCTION 7

// One kind of PCI entry: its three type codes, whether its builder refuses a
// null block, and the section its entries carry.
struct PCI_ENTRY_KIND {
  UINT16 CorrectedType;
  UINT16 CorrectedOtherType;
  UINT16 UncorrectedType;
  BOOLEAN RefusesNullBlock; // EFI_NOT_FOUND for a null block, after the type test
  const EFI_GUID *SectionType;
  UINT32 SectionLength;
};

extern "C" {

// TRUE for the two corrected type codes of the kind. Any other code, the
// uncorrected one and unknown ones alike, goes to the uncorrected source.
BOOLEAN PciEntryCorrected(const PCI_ENTRY_KIND *Kind, UINT16 ErrorType);

// The three PCI entry kinds: full and short PCI Express entries, PCI/PCI-X
// device entries. The logging frame asks them which source an entry goes to.
extern const PCI_ENTRY_KIND mPcieEntryKind;
extern const PCI_ENTRY_KIND mPcieExEntryKind;
extern const PCI_ENTRY_KIND mPciDeviceEntryKind;

// The opening of every PCI builder, in this order: a type code of another kind
// is refused with EFI_NOT_FOUND; a null block with EFI_NOT_FOUND where the kind
// says so; a null location with EFI_INVALID_PARAMETER; then the location is
// read once into *Copy, and a copy that fails PciLocationValid is refused with
// EFI_INVALID_PARAMETER; then AppendErrorDataEntry, severity corrected or
// fatal, revision 0x201, whose status is returned when it fails. No
// configuration register is read here. The caller's location may lie in
// memory that changes while the builder runs; from here on only *Copy, the
// location that was checked, is used. On success *Section is the section
// behind the new entry header.
EFI_STATUS PciEntryAppend(const PCI_ENTRY_KIND *Kind, UINT16 ErrorType,
                          const PCI_LOCATION *Location, ERROR_STATUS_BLOCK *Block,
                          UINT32 BlockLength, PCI_LOCATION *Copy, VOID **Section);

// TRUE for a non-null location whose Device is 0 to 31 and Function 0 to 7:
// one whose function's 4 KiB lies wholly within the configuration window.
BOOLEAN PciLocationValid(const PCI_LOCATION *Location);

// Window offset of register 0 of the located function. Segment does not enter:
// every function this driver reaches lies in the one window. The location must
// have passed PciLocationValid.
UINTN PciFunctionConfigOffset(const PCI_LOCATION *Location);

// TRUE when the class and revision dword (register 0x08) names a PCI-to-PCI
// bridge: base class 0x06, sub-class 0x04, programming interface 0x00 (normal
// decode) or 0x01 (subtractive decode).
BOOLEAN PciIsBridge(UINT32 ClassRevision);

// The three Class Code bytes of a CPER section, in configuration-space order
// (programming interface, sub-class, base class), from the class and revision
// dword (register 0x08). Reads nothing.
VOID PciStoreClassCode(UINT32 ClassRevision, UINT8 *ClassCode);

// A PCI Express entry as PcieEntryOpen leaves it: the section, the location
// the builder checked and reads through, and the Validation Bits written so
// far. A builder decides what it writes from these and from configuration
// space, never from what lies in the block, which the OS may change.
struct PCIE_ENTRY_OPENED {
  PCIE_ERROR_SECTION *Section;
  PCI_LOCATION Location;
  UINT64 ValidationBits;
};

// What the full and the short PCI Express entry share: PciEntryAppend of the
// kind, then the section's Version, Command/Status and Device ID (all three
// marked valid), the bridge registers where the function is a bridge, and
// nothing else. The registers are read in this order: Command, Status, Vendor
// ID, Device ID, the class and revision dword (class code and bridge test in
// one read); then for a bridge primary bus, secondary bus, secondary status,
// bridge control. On success *Opened describes the new entry.
EFI_STATUS PcieEntryOpen(const PCI_ENTRY_KIND *Kind, UINT16 ErrorType, const PCI_LOCATION *Location,
                         ERROR_STATUS_BLOCK *Block, UINT32 BlockLength, PCIE_ENTRY_OPENED *Opened);

} // extern "C"
