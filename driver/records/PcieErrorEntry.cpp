// Full PCI Express entries: the builder behind LogPcieError, and the two
// capability walks that fill the Capability Structure and AER Info fields of the CPER PCI
// Express Error section.
//
// Runs in SMM, called by the logging frame of ERROR_LOG_PROTOCOL. The
// capability lists are device content: a faulty or absent function may hold
// anything there (an absent one reads all ones). Every walk therefore ends -
// a repeated header is detected exactly, with a bitmap of visited dword
// offsets on the stack - and every read stays within the located function's
// 4 KiB: the standard list within the first 256 bytes behind the 64-byte
// header, the extended list from 0x100 to 0xFFC.
#include "driver/records/PcieErrorEntry.h"

#include "driver/base/BaseLib.h"
#include "driver/base/HardwareAccess.h"
#include "driver/records/PciConfigSpace.h"
#include "driver/records/PciLocation.h"
#include "driver/records/PcieEntryOpening.h"

extern "C" {

// Extended capability header (PCI Express Base): capability ID
// in bits 15:0, version in bits 19:16, next capability offset in bits 31:20.
// The offset's two low bits are reserved (capabilities are dword aligned) and
// masked, as in the standard list.
#define EXT_CAP_ID(Header) ((Header)&0xFFFFU)
#define EXT_CAP_NEXT(Header) (((Header) >> 20) & 0xFFCU)

// A standard capability's header: ID in bits 7:0, next pointer in bits 15:8.
// The low two bits of every capability pointer are reserved: pointers are
// dword aligned.
#define CAP_POINTER_MASK 0xFCU
#define CAP_ID(Header) ((Header)&0xFFU)
#define CAP_NEXT(Header) (((Header) >> 8) & CAP_POINTER_MASK)
// The Device/Port Type in bits 7:4 of the PCI Express Capabilities register's
// low byte.
#define PCIE_PORT_TYPE_SHIFT 4

static VOID StoreDword(UINT8 *Destination, UINT32 Value) {
  // The field lies wherever the entry lies in the block: byte stores.
  Destination[0] = (UINT8)Value;
  Destination[1] = (UINT8)(Value >> 8);
  Destination[2] = (UINT8)(Value >> 16);
  Destination[3] = (UINT8)(Value >> 24);
}

// Little-endian loads from a copied capability, which lies at any alignment.
static UINT16 LoadWord(const UINT8 *Source) {
  return (UINT16)(Source[0] | (Source[1] << 8));
}

static UINT32 LoadDword(const UINT8 *Source) {
  return (UINT32)Source[0] | ((UINT32)Source[1] << 8) | ((UINT32)Source[2] << 16) |
         ((UINT32)Source[3] << 24);
}

// The Slot field of the section from the copied PCI Express Capability
// Structure: the Physical Slot Number of Slot Capabilities (offset 0x14, bits
// 31:19) in bits 15:3 when the port is one below which a slot can lie (a root
// port, a downstream switch port or a PCI-to-PCI Express bridge) and its PCI
// Express Capabilities register says Slot Implemented, else 0. A slot number
// is meaningful only for a port that has a slot; without the bit, bits 31:19
// are not defined, and for any other port type the bit itself is reserved. A
// capability copied only up to 0x100 has zeros where Slot Capabilities would
// lie, and so gives 0.
static UINT16 SlotFromCapability(const UINT8 *Capability, UINT32 PortType) {
  if (PortType != PCIE_PORT_TYPE_ROOT_PORT && PortType != PCIE_PORT_TYPE_DOWNSTREAM_SWITCH_PORT &&
      PortType != PCIE_PORT_TYPE_PCI_TO_PCIE_BRIDGE) {
    return 0;
  }
  if ((LoadWord(Capability + PCIE_CAPABILITIES_REGISTER_OFFSET) &
       PCIE_CAPABILITIES_SLOT_IMPLEMENTED) == 0) {
    return 0;
  }
  const UINT32 SlotCapabilities = LoadDword(Capability + PCIE_SLOT_CAPABILITIES_OFFSET);
  return (UINT16)((SlotCapabilities >> PCIE_SLOT_CAPABILITIES_SLOT_SHIFT)
                  << PCIE_SECTION_SLOT_SHIFT);
}

EFI_STATUS FillCapabilityStructure(UINT8 *Field, PCI_LOCATION *Location) {
  if (!PciLocationValid(Location)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Function = PciFunctionConfigOffset(Location);
  if ((PcieConfigRead8(Function + PCI_STATUS_OFFSET) & PCI_STATUS_CAPABILITIES_LIST) == 0) {
    return EFI_UNSUPPORTED;
  }

  // 1. Walk the standard list from the capabilities pointer. Each capability
  //    is dword aligned (the low two bits of a pointer are reserved and
  //    masked) and lies behind the 64-byte header: at most 48 positions, one
  //    bit each in Visited.
  UINT64 Visited = 0;
  UINT32 Pointer = PcieConfigRead8(Function + PCI_CAPABILITY_POINTER_OFFSET) & CAP_POINTER_MASK;
  UINT32 Header = 0;
  for (;;) {
    if (Pointer < PCI_STANDARD_HEADER_SIZE) {
      // The end of the list (0), or a pointer into the header: no PCI
      // Express capability.
      return EFI_NOT_FOUND;
    }
    const UINT64 Bit = 1ULL << ((Pointer - PCI_STANDARD_HEADER_SIZE) >> 2);
    if ((Visited & Bit) != 0) {
      // The list leads back to a capability already seen.
      return EFI_NOT_FOUND;
    }
    Visited |= Bit;
    // ID in bits 7:0, next pointer in bits 15:8.
    Header = PcieConfigRead32(Function + Pointer);
    if (CAP_ID(Header) == PCI_CAPABILITY_ID_PCI_EXPRESS) {
      break;
    }
    Pointer = CAP_NEXT(Header);
  }

  // 2. Copy the PCI Express Capability Structure, 60 bytes from its ID byte on,
  //    as dwords; the header dword has been read already. A capability placed
  //    so late that it would run past the 256-byte standard area is copied up
  //    to 0x100, and the rest of the field is zero.
  const UINT32 Available = PCI_STANDARD_CONFIG_SIZE - Pointer;
  const UINT32 Length =
      Available < PCIE_CAPABILITY_FIELD_SIZE ? Available : PCIE_CAPABILITY_FIELD_SIZE;
  StoreDword(Field, Header);
  for (UINT32 Offset = 4; Offset < Length; Offset += 4) {
    StoreDword(Field + Offset, PcieConfigRead32(Function + Pointer + Offset));
  }
  for (UINT32 Offset = Length; Offset < PCIE_CAPABILITY_FIELD_SIZE; Offset++) {
    Field[Offset] = 0;
  }
  return EFI_SUCCESS;
}

EFI_STATUS CopyAerCapability(UINT8 *Field, PCI_LOCATION *Location) {
  if (!PciLocationValid(Location)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Function = PciFunctionConfigOffset(Location);

  // 1. A function without a capability list has no extended list either.
  if ((PcieConfigRead8(Function + PCI_STATUS_OFFSET) & PCI_STATUS_CAPABILITIES_LIST) == 0) {
    return EFI_UNSUPPORTED;
  }

  // 2. The extended list begins at 0x100. A lone header there that is not AER
  //    (0 on a function without extended capabilities) means there is no list
  //    to walk.
  UINT32 Offset = PCIE_EXTENDED_CONFIG_START;
  UINT32 Header = PcieConfigRead32(Function + Offset);
  if (EXT_CAP_NEXT(Header) == 0 && EXT_CAP_ID(Header) != PCIE_EXTENDED_CAPABILITY_ID_AER) {
    return EFI_UNSUPPORTED;
  }

  // 3. Walk the list, one bit per dword offset from 0x100 to 0xFFC in Visited
  //    (960 bits). Every header, the first and the last included, is examined.
  UINT64 Visited[(PCIE_EXTENDED_CONFIG_END - PCIE_EXTENDED_CONFIG_START) / 4 / 64] = {};
  Visited[0] = 1;
  while (EXT_CAP_ID(Header) != PCIE_EXTENDED_CAPABILITY_ID_AER) {
    const UINT32 Next = EXT_CAP_NEXT(Header);
    if (Next == 0) {
      return EFI_NOT_FOUND;
    }
    // A next offset into the first 256 bytes leaves the extended list.
    if (Next < PCIE_EXTENDED_CONFIG_START) {
      return EFI_NOT_FOUND;
    }
    const UINT32 Index = (Next - PCIE_EXTENDED_CONFIG_START) >> 2;
    const UINT64 Bit = 1ULL << (Index & 63U);
    if ((Visited[Index >> 6] & Bit) != 0) {
      // The list leads back to a header already seen.
      return EFI_NOT_FOUND;
    }
    Visited[Index >> 6] |= Bit;

    // 4. The next header; an ID of all ones ends the walk.
    Offset = Next;
    Header = PcieConfigRead32(Function + Offset);
    if (EXT_CAP_ID(Header) == 0xFFFFU) {
      return EFI_NOT_FOUND;
    }
  }

  // 5. Copy the AER capability's first 56 bytes, one byte read each, only when
  //    all of them lie within the function's 4 KiB.
  if (Offset + PCIE_AER_COPY_SIZE > PCIE_EXTENDED_CONFIG_END) {
    return EFI_NOT_FOUND;
  }
  for (UINT32 Index = 0; Index < PCIE_AER_COPY_SIZE; Index++) {
    Field[Index] = PcieConfigRead8(Function + Offset + Index);
  }
  return EFI_SUCCESS;
}

const PCI_ENTRY_KIND mPcieEntryKind = {
    .CorrectedType = ERROR_TYPE_PCIE_CORRECTED,
    .CorrectedOtherType = ERROR_TYPE_PCIE_CORRECTED_OTHER,
    .UncorrectedType = ERROR_TYPE_PCIE_UNCORRECTED,
    .RefusesNullBlock = TRUE,
    .SectionType = &gPcieErrorSectionGuid,
    .SectionLength = PCIE_ERROR_SECTION_LENGTH,
};

EFI_STATUS BuildPcieErrorEntry(UINT16 ErrorType, PCI_LOCATION *Location, ERROR_STATUS_BLOCK *Block,
                               UINT32 BlockLength) {
  PCIE_ENTRY_OPENED Opened;
  const EFI_STATUS Status =
      PcieEntryOpen(&mPcieEntryKind, ErrorType, Location, Block, BlockLength, &Opened);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PCIE_ERROR_SECTION *Section = Opened.Section;
  UINT64 ValidationBits = Opened.ValidationBits;

  // Then what only the full entry copies: the PCI Express capability and AER.
  // The capability is copied here first, and Port Type and Slot come from this
  // copy: the one in the block is the OS's to change while the call runs.
  UINT8 Capability[PCIE_CAPABILITY_FIELD_SIZE];
  if (FillCapabilityStructure(Capability, &Opened.Location) == EFI_SUCCESS) {
    CopyMem(Section->CapabilityStructure, Capability, PCIE_CAPABILITY_FIELD_SIZE);
    ValidationBits |= PCIE_VALID_CAPABILITY_STRUCTURE;
    // The Device/Port Type of the function's PCI Express Capabilities
    // register (capability offset 2, bits 7:4). Without that capability
    // nothing says what kind of port this is, and Port Type stays not valid.
    const UINT32 PortType =
        (UINT32)(Capability[PCIE_CAPABILITIES_REGISTER_OFFSET] >> PCIE_PORT_TYPE_SHIFT);
    Section->PortType = PortType;
    ValidationBits |= PCIE_VALID_PORT_TYPE;
    // The slot belongs to the Device ID, claimed valid above; it too comes
    // from the copy, with no further configuration read.
    Section->Slot = SlotFromCapability(Capability, PortType);
  }
  if (CopyAerCapability(Section->AerInfo, &Opened.Location) == EFI_SUCCESS) {
    ValidationBits |= PCIE_VALID_AER_INFO;
  }
  Section->ValidationBits = ValidationBits;
  return EFI_SUCCESS;
}

} // extern "C"
