// The class and revision dword as the PCI entry builders read it: the bridge
// test and the Class Code bytes of a section.
#include "driver/records/PciClassCode.h"

#include "driver/records/PciConfigSpace.h"

extern "C" {

BOOLEAN PciIsBridge(UINT32 ClassRevision) {
  // The revision ID in bits 7:0 does not matter.
  const UINT32 Class = ClassRevision & PCI_CLASS_CODE_MASK;
  return (Class == PCI_CLASS_CODE_BRIDGE_NORMAL_DECODE ||
          Class == PCI_CLASS_CODE_BRIDGE_SUBTRACTIVE_DECODE)
             ? TRUE
             : FALSE;
}

VOID PciStoreClassCode(UINT32 ClassRevision, UINT8 *ClassCode) {
  // Configuration bytes 0x09, 0x0A and 0x0B: programming interface,
  // sub-class, base class.
  ClassCode[0] = (UINT8)(ClassRevision >> PCI_CLASS_PROGRAMMING_INTERFACE_SHIFT);
  ClassCode[1] = (UINT8)(ClassRevision >> PCI_CLASS_SUB_CLASS_SHIFT);
  ClassCode[2] = (UINT8)(ClassRevision >> PCI_CLASS_BASE_CLASS_SHIFT);
}

} // extern "C"
