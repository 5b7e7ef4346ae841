// Firmware binding of the hardware-access interface, built only into the
// image. In SMM, physical memory is identity-mapped and the configuration
// window and private register space are uncached, so each access below is one
// bus cycle of exactly the width named, in program order.
//
// Each access is a single MOV written out in assembly rather than a volatile
// C access: the width and the count of bus cycles then do not depend on the
// compiler, and every access has one fixed form - address in RCX, data in
// AL/AX/EAX for reads and in DL/DX/EDX for writes, no displacement:
//
//   read8   8A 01      movb (%rcx), %al       write8   88 11      movb %dl, (%rcx)
//   read16  66 8B 01   movw (%rcx), %ax       write16  66 89 11   movw %dx, (%rcx)
//   read32  8B 01      movl (%rcx), %eax      write32  89 11      movl %edx, (%rcx)
//
// RCX and RDX are where the UEFI calling convention passes the first two
// arguments, so the forms cost no extra instruction. The simulator relies on
// exactly these forms when it runs the image itself: it maps nothing at these
// addresses, and decodes each faulting access to hand it to its device models.
// The "memory" clobber keeps every other memory access of the driver on its
// side of the MMIO access.
#include "driver/base/HardwareAccess.h"

extern "C" {

UINT8 MmioRead8(UINT64 MmioAddress) {
  UINT8 Value;
  __asm__ __volatile__("movb (%1), %0" : "=a"(Value) : "c"(MmioAddress) : "memory");
  return Value;
}
UINT16 MmioRead16(UINT64 MmioAddress) {
  UINT16 Value;
  __asm__ __volatile__("movw (%1), %0" : "=a"(Value) : "c"(MmioAddress) : "memory");
  return Value;
}
UINT32 MmioRead32(UINT64 MmioAddress) {
  UINT32 Value;
  __asm__ __volatile__("movl (%1), %0" : "=a"(Value) : "c"(MmioAddress) : "memory");
  return Value;
}

VOID MmioWrite8(UINT64 MmioAddress, UINT8 WriteValue) {
  __asm__ __volatile__("movb %1, (%0)" : : "c"(MmioAddress), "d"(WriteValue) : "memory");
}
VOID MmioWrite16(UINT64 MmioAddress, UINT16 WriteValue) {
  __asm__ __volatile__("movw %1, (%0)" : : "c"(MmioAddress), "d"(WriteValue) : "memory");
}
VOID MmioWrite32(UINT64 MmioAddress, UINT32 WriteValue) {
  __asm__ __volatile__("movl %1, (%0)" : : "c"(MmioAddress), "d"(WriteValue) : "memory");
}

// CPUID (0F A2): EAX and ECX in, all four out.
VOID CpuidRead(UINT32 Leaf, UINT32 Subleaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 A;
  UINT32 B;
  UINT32 C;
  UINT32 D;
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Leaf), "c"(Subleaf));
  *Eax = A;
  *Ebx = B;
  *Ecx = C;
  *Edx = D;
}

} // extern "C"
