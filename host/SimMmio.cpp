// Simulator binding of the hardware-access interface, linked into the driver's
// host build in place of the firmware binding. Each raw access becomes exactly
// one call into the simulator's address space, which dispatches it to a device
// model and records it. With no bus attached, reads float high (all ones) and
// writes are lost, as on a bus with nothing behind it. CPUID is answered by the
// simulator's processor model; with no bus every leaf reads as zeros.
#include "driver/base/HardwareAccess.h"
#include "sim/binding/SimMmioBus.h"

static const SIM_MMIO_BUS *gSimBus;

extern "C" {

void SimAttachMmioBus(const SIM_MMIO_BUS *Bus) {
  gSimBus = Bus;
}

static uint64_t SimRead(uint64_t Address, unsigned Width) {
  if (gSimBus == nullptr) {
    return ~0ULL;
  }
  return gSimBus->Read(gSimBus->Context, Address, Width);
}

static void SimWrite(uint64_t Address, unsigned Width, uint64_t Value) {
  if (gSimBus != nullptr) {
    gSimBus->Write(gSimBus->Context, Address, Width, Value);
  }
}

UINT8 MmioRead8(UINT64 MmioAddress) {
  return (UINT8)SimRead(MmioAddress, 8);
}
UINT16 MmioRead16(UINT64 MmioAddress) {
  return (UINT16)SimRead(MmioAddress, 16);
}
UINT32 MmioRead32(UINT64 MmioAddress) {
  return (UINT32)SimRead(MmioAddress, 32);
}
VOID MmioWrite8(UINT64 MmioAddress, UINT8 WriteValue) {
  SimWrite(MmioAddress, 8, WriteValue);
}
VOID MmioWrite16(UINT64 MmioAddress, UINT16 WriteValue) {
  SimWrite(MmioAddress, 16, WriteValue);
}
VOID MmioWrite32(UINT64 MmioAddress, UINT32 WriteValue) {
  SimWrite(MmioAddress, 32, WriteValue);
}

VOID CpuidRead(UINT32 Leaf, UINT32 Subleaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  uint32_t Registers[4] = {0, 0, 0, 0};
  if (gSimBus != nullptr && gSimBus->Cpuid != nullptr) {
    gSimBus->Cpuid(gSimBus->Context, Leaf, Subleaf, Registers);
  }
  *Eax = Registers[0];
  *Ebx = Registers[1];
  *Ecx = Registers[2];
  *Edx = Registers[3];
}

} // extern "C"
