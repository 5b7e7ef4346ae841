// The contract between the driver's host build and the simulator: the
// simulator binding of the hardware-access interface forwards every raw access
// to a bus that the simulator attaches right after it has loaded the driver.
#pragma once

#include <stdint.h>

extern "C" {

struct SIM_MMIO_BUS {
  void *Context;
  uint64_t (*Read)(void *Context, uint64_t Address, unsigned Width);
  void (*Write)(void *Context, uint64_t Address, unsigned Width, uint64_t Value);
};

// Exported by the driver's host build; a null bus detaches it.
void SimAttachMmioBus(const SIM_MMIO_BUS *Bus);

} // extern "C"
