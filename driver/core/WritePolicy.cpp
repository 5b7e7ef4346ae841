// The write policy for memory outside SMRAM, and the snapshots it stands on.
//
// A block is written only where SMM-side firmware of this kind may write on
// behalf of the operating system: write-back memory that firmware set aside
// for tables and buffers it shares with the OS (the UEFI memory map's
// reserved, ACPI NVS and runtime-services data ranges), below the highest
// address the processor can form, never in SMRAM, never over the cells that
// name the blocks and never in the driver's own hardware windows. The
// configuration window, the chipset's register space, other memory-mapped
// I/O (reserved or not, it is uncacheable), conventional memory the OS owns,
// and addresses that would fault in SMM (beyond the address width,
// non-canonical) all fail one of these tests.
//
// The tables cannot tell of SMRAM that they leave out: q35 locks its default
// SMBASE range as SMM-only, yet SMM Access2 does not list it and the memory
// map calls it reserved memory. The board can: the extra SMRAM ranges it was
// built with (BoardConfig.h) are refused like the map's own. Fixing the
// blocks when SMM is locked (FixedBlocks.h) is what keeps the operating system
// from pointing a cell at such memory where the board names none.
//
// Everything here is taken while the driver starts and only read afterwards;
// the checks themselves make no service call and touch no hardware.
#include "driver/core/WritePolicy.h"

#include "driver/base/HardwareAccess.h"
#include "driver/base/PlatformServices.h"
#include "driver/core/ErrorSources.h"

extern "C" {

// [First, Last], both bytes inclusive.
struct ADDRESS_RANGE {
  UINT64 First;
  UINT64 Last;
};

static EFI_SMRAM_DESCRIPTOR mSmramRangeCopy[SMRAM_RANGE_COPY_MAX];
static UINTN mSmramRangeCopyCount;
static BOOLEAN mSmramRangeCopyValid;

// The firmware-reserved descriptors of the memory map, in map order. Firmware
// merges neighbours of one type, so a block may still span a reserved and an
// ACPI NVS descriptor that touch: the check follows such chains.
static ADDRESS_RANGE mReservedRanges[RESERVED_RANGE_COPY_MAX];
static UINTN mReservedRangeCount;
static BOOLEAN mReservedRangesValid;

// Every write-back range of the memory map, whatever its type (RAM the OS
// owns, firmware's reserved memory, ACPI tables), neighbours that touch
// merged into one: memory, which a chipset's register window must not cover.
static ADDRESS_RANGE mMemoryRanges[MEMORY_RANGE_COPY_MAX];
static UINTN mMemoryRangeCount;
static BOOLEAN mMemoryRangesValid;

// One more than the highest physical address; 0 until it has been read, so
// that nothing is writable before start-up has run.
static UINT64 mPhysicalAddressLimit;

// How often the memory map is asked for before the driver gives up: each
// allocation of a larger buffer may itself add a descriptor to the map.
#define MEMORY_MAP_READ_ATTEMPTS 4
// Room for descriptors that the buffer's own allocation adds.
#define MEMORY_MAP_SLACK_DESCRIPTORS 4

// CPUID: the leaf that reports the highest extended leaf, and the one that
// reports the address widths (EAX bits 7:0 physical, 15:8 linear).
#define CPUID_HIGHEST_EXTENDED_LEAF 0x80000000U
#define CPUID_ADDRESS_SIZES_LEAF 0x80000008U
#define CPUID_ADDRESS_BITS_MASK 0xFFU
#define CPUID_LINEAR_ADDRESS_BITS_SHIFT 8

VOID SnapshotSmramRanges(const EFI_SMRAM_DESCRIPTOR *Map, UINTN Count) {
  if (Map == nullptr || Count > SMRAM_RANGE_COPY_MAX) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    mSmramRangeCopy[Index] = Map[Index];
  }
  mSmramRangeCopyCount = Count;
  mSmramRangeCopyValid = TRUE;
}

static BOOLEAN IsFirmwareReservedType(UINT32 Type) {
  return (Type == EfiReservedMemoryType || Type == EfiACPIMemoryNVS ||
          Type == EfiRuntimeServicesData)
             ? TRUE
             : FALSE;
}

// Adds [First, Last] to the memory ranges, merged into the last one when the
// two touch (maps list memory in address order). FALSE when there is no room.
static BOOLEAN KeepMemoryRange(UINT64 First, UINT64 Last) {
  if (mMemoryRangeCount != 0 && mMemoryRanges[mMemoryRangeCount - 1].Last + 1 == First) {
    mMemoryRanges[mMemoryRangeCount - 1].Last = Last;
    return TRUE;
  }
  if (mMemoryRangeCount == MEMORY_RANGE_COPY_MAX) {
    return FALSE;
  }
  mMemoryRanges[mMemoryRangeCount].First = First;
  mMemoryRanges[mMemoryRangeCount].Last = Last;
  mMemoryRangeCount++;
  return TRUE;
}

// Keeps the firmware-reserved ranges of a map read whole. FALSE for a map that
// cannot be used: descriptors smaller than the UEFI layout, or too many ranges.
static BOOLEAN KeepReservedRanges(const UINT8 *Map, UINTN MapSize, UINTN DescriptorSize) {
  if (DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    return FALSE;
  }
  mReservedRangeCount = 0;
  mMemoryRangeCount = 0;
  BOOLEAN MemoryKept = TRUE;
  for (UINTN Offset = 0; MapSize - Offset >= DescriptorSize; Offset += DescriptorSize) {
    const EFI_MEMORY_DESCRIPTOR *Descriptor = (const EFI_MEMORY_DESCRIPTOR *)(Map + Offset);
    const UINT64 Start = Descriptor->PhysicalStart;
    const UINT64 Pages = Descriptor->NumberOfPages;
    // A range of no pages, or one that would reach the top of the address
    // space, describes no memory this driver relies on.
    if ((Descriptor->Attribute & EFI_MEMORY_WB) != 0 && Pages != 0 &&
        Pages <= (~0ULL - Start) / EFI_PAGE_SIZE &&
        !KeepMemoryRange(Start, Start + Pages * EFI_PAGE_SIZE - 1)) {
      MemoryKept = FALSE;
    }
    // Only write-back cacheable memory counts: firmware also describes
    // memory-mapped I/O as reserved memory (uncacheable, such as the PCI
    // Express configuration window), and a store there reaches a device.
    if (!IsFirmwareReservedType(Descriptor->Type) || (Descriptor->Attribute & EFI_MEMORY_WB) == 0 ||
        Pages == 0 || Pages > (~0ULL - Start) / EFI_PAGE_SIZE) {
      continue;
    }
    if (mReservedRangeCount == RESERVED_RANGE_COPY_MAX) {
      return FALSE;
    }
    mReservedRanges[mReservedRangeCount].First = Start;
    mReservedRanges[mReservedRangeCount].Last = Start + Pages * EFI_PAGE_SIZE - 1;
    mReservedRangeCount++;
  }
  mMemoryRangesValid = MemoryKept;
  return TRUE;
}

static VOID SnapshotMemoryMap(VOID) {
  EFI_BOOT_SERVICES *BootServices = mBootServicesTable;
  if (BootServices == nullptr || BootServices->GetMemoryMap == nullptr) {
    return;
  }
  // 1. Ask for the size; 2. allocate that much and a little more, since the
  //    allocation can split a descriptor; 3. read the map, and go back to 2
  //    while it has grown past the buffer.
  VOID *Buffer = nullptr;
  UINTN BufferSize = 0;
  UINTN MapSize = 0;
  UINTN MapKey = 0;
  UINTN DescriptorSize = 0;
  UINT32 DescriptorVersion = 0;
  EFI_STATUS Status = EFI_BUFFER_TOO_SMALL;
  for (UINTN Attempt = 0; Attempt < MEMORY_MAP_READ_ATTEMPTS; Attempt++) {
    MapSize = BufferSize;
    Status = BootServices->GetMemoryMap(&MapSize, (EFI_MEMORY_DESCRIPTOR *)Buffer, &MapKey,
                                        &DescriptorSize, &DescriptorVersion);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      break;
    }
    if (Buffer != nullptr) {
      (void)BootServices->FreePool(Buffer);
      Buffer = nullptr;
    }
    const UINTN Step = DescriptorSize > sizeof(EFI_MEMORY_DESCRIPTOR)
                           ? DescriptorSize
                           : sizeof(EFI_MEMORY_DESCRIPTOR);
    if (MapSize > ~(UINTN)0 - MEMORY_MAP_SLACK_DESCRIPTORS * Step) {
      return;
    }
    BufferSize = MapSize + MEMORY_MAP_SLACK_DESCRIPTORS * Step;
    if (EFI_ERROR(BootServices->AllocatePool(EfiBootServicesData, BufferSize, &Buffer))) {
      Buffer = nullptr;
    }
    if (Buffer == nullptr) {
      return;
    }
  }
  if (Status == EFI_SUCCESS && MapSize <= BufferSize && Buffer != nullptr) {
    mReservedRangesValid = KeepReservedRanges((const UINT8 *)Buffer, MapSize, DescriptorSize);
  }
  if (Buffer != nullptr) {
    (void)BootServices->FreePool(Buffer);
  }
}

static VOID SnapshotAddressWidth(VOID) {
  UINT32 Eax = 0;
  UINT32 Ebx = 0;
  UINT32 Ecx = 0;
  UINT32 Edx = 0;
  // Leaf 0x80000000: the highest extended leaf. Leaf 0x80000008: EAX bits 7:0
  // the physical address width, bits 15:8 the linear one. SMM reaches memory
  // through identity-mapped page tables, so an address must also be canonical
  // in the lower half of the linear address space: below 2^(linear - 1).
  CpuidRead(CPUID_HIGHEST_EXTENDED_LEAF, 0, &Eax, &Ebx, &Ecx, &Edx);
  UINT32 Bits = PHYSICAL_ADDRESS_BITS_UNREPORTED;
  if (Eax >= CPUID_ADDRESS_SIZES_LEAF) {
    CpuidRead(CPUID_ADDRESS_SIZES_LEAF, 0, &Eax, &Ebx, &Ecx, &Edx);
    Bits = Eax & CPUID_ADDRESS_BITS_MASK;
    const UINT32 LinearBits = (Eax >> CPUID_LINEAR_ADDRESS_BITS_SHIFT) & CPUID_ADDRESS_BITS_MASK;
    if (LinearBits != 0 && LinearBits - 1 < Bits) {
      Bits = LinearBits - 1;
    }
  }
  if (Bits > PHYSICAL_ADDRESS_BITS_MAX) {
    Bits = PHYSICAL_ADDRESS_BITS_MAX;
  }
  mPhysicalAddressLimit = 1ULL << Bits;
}

VOID SnapshotFirmwareMemory(VOID) {
  SnapshotAddressWidth();
  SnapshotMemoryMap();
}

// TRUE when [Base, Base + Length) and [Start, Start + Size) share a byte; the
// caller has made sure that the first range does not wrap.
static BOOLEAN RangesOverlap(UINT64 Base, UINT64 Length, UINT64 Start, UINT64 Size) {
  if (Length == 0 || Size == 0) {
    return FALSE;
  }
  const UINT64 LastByte = Base + (Length - 1);
  const UINT64 RangeLastByte = (Start > ~0ULL - (Size - 1)) ? ~0ULL : Start + (Size - 1);
  return (Base <= RangeLastByte && Start <= LastByte) ? TRUE : FALSE;
}

// The SMRAM that the board was built with beside what SMM Access2 reports;
// a slot of size 0 is unused. A board without any has no code here.
static BOOLEAN IsOutsideBoardSmram(UINT64 Base, UINT64 Length) {
  if constexpr (kBoardExtraSmramCount == 0) {
    return TRUE;
  }
  for (UINTN Index = 0; Index < BOARD_EXTRA_SMRAM_SLOTS; Index++) {
    if (RangesOverlap(Base, Length, kBoardExtraSmram[Index].Base, kBoardExtraSmram[Index].Size)) {
      return FALSE;
    }
  }
  return TRUE;
}

// The write policy's SMRAM test: may a store into these bytes reach SMRAM at
// all? It counts both views of every range and reads the copy taken at
// start-up, so it holds after a failed start has released the map and refuses
// everything when no copy could be kept.
BOOLEAN IsOutsideSmram(UINT64 Base, UINT64 Length) {
  if (!mSmramRangeCopyValid) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < mSmramRangeCopyCount; Index++) {
    const EFI_SMRAM_DESCRIPTOR *Range = &mSmramRangeCopy[Index];
    // Both views of a range count: the address the processor uses in SMM and
    // the physical address behind it.
    if (RangesOverlap(Base, Length, Range->CpuStart, Range->PhysicalSize) ||
        RangesOverlap(Base, Length, Range->PhysicalStart, Range->PhysicalSize)) {
      return FALSE;
    }
  }
  return IsOutsideBoardSmram(Base, Length);
}

BOOLEAN IsRegisterWindowAcceptable(UINT64 Base, UINT64 Length) {
  if (Length == 0 || Length - 1 > ~0ULL - Base) {
    return FALSE;
  }
  if (!IsOutsideSmram(Base, Length) || !mMemoryRangesValid) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < mMemoryRangeCount; Index++) {
    const ADDRESS_RANGE *Range = &mMemoryRanges[Index];
    if (RangesOverlap(Base, Length, Range->First, Range->Last - Range->First + 1)) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN IsBlockWritable(UINT64 Base, UINT64 Length) {
  // 1. Something to write, without wrap-around, and below the highest address
  //    the processor can reach: a store beyond the physical address width, or
  //    to an address that is not canonical, faults inside SMM.
  if (Length == 0 || Base > ~0ULL - (Length - 1)) {
    return FALSE;
  }
  const UINT64 Last = Base + (Length - 1);
  if (Last >= mPhysicalAddressLimit) {
    return FALSE;
  }
  // 2. Not one byte of SMRAM.
  if (!IsOutsideSmram(Base, Length)) {
    return FALSE;
  }
  // 3. Neither cell: a block over a cell would let the entry itself choose
  //    where the next call writes.
  for (UINTN Index = 0; Index < ERROR_SOURCE_COUNT; Index++) {
    const UINT64 Cell = mErrorSources[Index].SourceData->ErrorStatusAddress.Address;
    if (Cell != 0 && RangesOverlap(Base, Length, Cell, sizeof(UINT64))) {
      return FALSE;
    }
  }
  // 4. Neither of the driver's own hardware windows, whatever the memory map
  //    says of them: the configuration window, where a clear would zero the
  //    host bridge's PCIEXBAR, and the chipset's private register space.
  if (RangesOverlap(Base, Length, PCIE_CONFIG_BASE, PCIE_CONFIG_SIZE) ||
      RangesOverlap(Base, Length, PRIVATE_CONFIG_BASE, PRIVATE_CONFIG_SIZE)) {
    return FALSE;
  }
  // 5. Wholly inside write-back memory that firmware reserved: the range that holds the
  //    first byte, then the one that holds the byte after it, and so on. Each
  //    step leaves a range behind for good, so there are at most as many
  //    steps as ranges.
  if (!mReservedRangesValid) {
    return FALSE;
  }
  UINT64 Cursor = Base;
  for (UINTN Step = 0; Step < mReservedRangeCount; Step++) {
    UINTN Index = 0;
    while (Index < mReservedRangeCount &&
           !(mReservedRanges[Index].First <= Cursor && Cursor <= mReservedRanges[Index].Last)) {
      Index++;
    }
    if (Index == mReservedRangeCount) {
      return FALSE;
    }
    if (Last <= mReservedRanges[Index].Last) {
      return TRUE;
    }
    Cursor = mReservedRanges[Index].Last + 1;
  }
  return FALSE;
}

} // extern "C"
