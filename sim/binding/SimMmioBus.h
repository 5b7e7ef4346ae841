// The contract between the driver's host build and the simulator: the
// simulator binding of the hardware-access interface forwards every raw access
// to a bus that the simulator attaches right after it has loaded the driver,
// and so does the one processor instruction the driver uses, CPUID.
#pragma once

#include <stdint.h>

extern "C" {

struct SIM_MMIO_BUS {
  void *Context;
  uint64_t (*Read)(void *Context, uint64_t Address, unsigned Width);
  void (*Write)(void *Context, uint64_t Address, unsigned Width, uint64_t Value);
  // CPUID of the simulated processor: EAX, EBX, ECX, EDX into Registers. May be
  // null; every leaf then reads as zeros.
  void (*Cpuid)(void *Context, uint32_t Leaf, uint32_t Subleaf, uint32_t Registers[4]);
};

// Exported by the driver's host build; a null bus detaches it.
void SimAttachMmioBus(const SIM_MMIO_BUS *Bus);

} // extern "C"
