// Where the driver may write memory whose address it did not choose.
//
// A status block's address comes from a cell that the operating system can
// write, so every store the driver makes into a block (an append, a clear)
// passes this one check first. The check stands on three snapshots taken while
// the driver starts, before any code outside the firmware runs: the SMRAM
// ranges, the write-back ranges of the UEFI memory map that firmware reserved
// for its own use (reserved memory, ACPI NVS memory and runtime-services
// data), and the processor's physical and linear address widths. After the
// lock, a block must also be the one fixed then (FixedBlocks.h).
#pragma once

#include "driver/platform/SmmServices.h"

// The driver keeps its own copy of at most this many SMRAM ranges, so that the
// check never depends on the pool buffer of the SMRAM map (which a failed
// start-up releases). Platforms describe SMRAM in a handful of ranges; a longer
// map makes the driver refuse every block.
#define SMRAM_RANGE_COPY_MAX 16

// The driver keeps at most this many firmware-reserved descriptors of the
// memory map (reserved, ACPI NVS and runtime-services data). A map with more
// makes the driver refuse every block, as does a map that cannot be read.
#define RESERVED_RANGE_COPY_MAX 64

// The driver keeps at most this many write-back ranges of the memory map
// (neighbours merged), to tell a chipset register window from memory.
#define MEMORY_RANGE_COPY_MAX 64

// Without leaf 0x80000008 the processor is taken to have the 36 address bits
// of the first processors with physical address extension.
#define PHYSICAL_ADDRESS_BITS_UNREPORTED 36
// The most any x86-64 processor can have.
#define PHYSICAL_ADDRESS_BITS_MAX 52

extern "C" {

// Keeps the SMRAM ranges of a map that was read whole (Count descriptors); a
// map of more than SMRAM_RANGE_COPY_MAX ranges is not kept.
VOID SnapshotSmramRanges(const EFI_SMRAM_DESCRIPTOR *Map, UINTN Count);

// Reads the UEFI memory map through the boot services and keeps its reserved,
// ACPI NVS and runtime-services data ranges that are write-back; reads the processor's physical
// address width. Called once the error sources are registered, so that the
// blocks the registry placed for them are in the map.
VOID SnapshotFirmwareMemory(VOID);

// TRUE when the Length bytes from Base touch no SMRAM range known at start-up
// and none of the board's extra SMRAM ranges (BoardConfig.h);
// the caller (IsBlockWritable) has refused an empty range and one that wraps
// around the address space. FALSE as well when the SMRAM map could not be
// kept: memory that cannot be told apart from SMRAM is never written.
BOOLEAN IsOutsideSmram(UINT64 Base, UINT64 Length);

// TRUE when the driver may write the Length bytes from Base on behalf of a
// status block: they end below the processor's maximum physical address (and
// below 2^(linear width - 1), where identity-mapped addresses are canonical),
// pass IsOutsideSmram, share no byte with the cell of either error source,
// touch neither the configuration window (PCIE_CONFIG_BASE, 256 MiB) nor the
// private register space (PRIVATE_CONFIG_BASE, 16 MiB), and lie wholly inside
// firmware-reserved ranges of the memory map that are write-back cacheable
// (EFI_MEMORY_WB). FALSE for an empty range and whenever a snapshot is missing.
BOOLEAN IsBlockWritable(UINT64 Base, UINT64 Length);

// TRUE when the Length bytes from Base, the register window of a device the
// driver reads through a base register, neither wrap nor touch SMRAM
// (IsOutsideSmram) nor any write-back range of the memory map (memory, the
// OS's or firmware's). FALSE as well when either snapshot is missing or the
// map held more write-back ranges than the driver keeps.
BOOLEAN IsRegisterWindowAcceptable(UINT64 Base, UINT64 Length);

} // extern "C"
