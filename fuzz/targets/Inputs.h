// Pieces of fuzz input that several cases read: SMRAM layouts, type codes,
// callers' records and locations. Records and locations are allocated at
// exactly their size, so that address sanitizer sees a read past their end.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "driver/platform/Uefi.h"
#include "fuzz/targets/FuzzInput.h"
#include "integration/edk2/ErrorLogSmmPkg/Include/Protocol/ErrorLog.h"
#include "sim/firmware/PhysicalMemory.h"

namespace errlog::fuzz {

// SMRAM as the firmware describes it, by number (any u8):
//   0 the default range at the top of the low 2 GiB;
//   1 that and a 64 KiB range inside RAM;
//   2 that and a one-page range right behind the registry's blocks;
//   3 that and 17 one-page ranges inside RAM: more than the driver keeps a
//     copy of, so it must refuse every block;
//   4 that and a range inside RAM that neither starts nor ends on a page.
std::vector<sim::MemoryRange> SmramLayout(uint8_t choice);

// A type code: u8 below 0xF0 picks one of the codes the members know and
// their neighbours, otherwise a u16 follows.
uint16_t ChooseType(FuzzInput &in);

// MEMORY_ERROR_INFO bytes, or null: see BlockCellCase.cpp.
std::unique_ptr<uint8_t[]> ChooseMemoryRecord(FuzzInput &in);

// A PCI_LOCATION or null: see BlockCellCase.cpp.
std::unique_ptr<PCI_LOCATION> ChooseLocation(FuzzInput &in);

} // namespace errlog::fuzz
