// PLACEHOLDER - replaced by the PCI device entry builder.
#include "driver/core/ErrorLogMembers.h"
#include "driver/core/LoggingGate.h"
#include "driver/records/PciDeviceErrorSection.h"

extern "C" {

EFI_STATUS BuildPciDeviceErrorEntry(UINT16 ErrorType, PCI_LOCATION *Location,
                                    ERROR_STATUS_BLOCK *Block, UINT32 BlockLength) {
  (void)ErrorType;
  (void)Location;
  (void)Block;
  (void)BlockLength;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI LogPciDeviceError(ERROR_LOG_PROTOCOL *This, UINT16 ErrorType,
                                    PCI_LOCATION *Location) {
  (void)This;
  if (!mLoggingEnabled) {
    return EFI_NOT_READY;
  }
  ERROR_BLOCK_REF Ref;
  const EFI_STATUS Status = BeginLogging(ErrorType == 40 || ErrorType == 42, &Ref);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return BuildPciDeviceErrorEntry(ErrorType, Location, Ref.Block, Ref.BlockLength);
}

} // extern "C"
