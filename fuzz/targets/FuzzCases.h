// The fuzz cases: each takes one input, builds a simulated platform from it,
// drives the real driver and checks what the driver did. A finding aborts the
// process (libFuzzer then keeps the input); a stray store into simulated
// memory faults at the store itself. Every case returns 0.
//
// libFuzzer's main calls one of them per fuzzer (FuzzEntry.cpp); the test
// suite replays the inputs of fuzz/corpus/ and fuzz/regressions/ through the
// same functions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace errlog::fuzz {

// Any bytes as a status block and as a HEST table, through the OS-side decoder.
int RunDecoderCase(const uint8_t *data, size_t size);
// Status-block headers and contents, cells pointing anywhere in RAM or SMRAM,
// and a sequence of protocol member calls chosen by the input.
int RunBlockCellCase(const uint8_t *data, size_t size);
// The configuration space of the logged function, then the three PCI members.
int RunConfigSpaceCase(const uint8_t *data, size_t size);
// Register contents of the chipset blocks NotifyOs works with, then NotifyOs.
int RunChipsetCase(const uint8_t *data, size_t size);
// An errlog-sim scenario script, parsed, run and reported.
int RunScenarioCase(const uint8_t *data, size_t size);

// A case leaves its platform behind until the next case begins: libFuzzer
// reads the driver image's coverage counters after the case has returned, and
// they live in the image. This ends it (the replay test calls it after each
// input, so that other tests can make platforms of their own).
void EndCase();

// A digest of what the checked calls of the last case did (their statuses,
// their hardware accesses, the start of the blocks they wrote, the
// interrupts the OS took), so that a test can show that a case on a restored
// platform does what it does on a fresh one.
uint64_t CaseDigest();

} // namespace errlog::fuzz
