// PLACEHOLDER - replaced by the PCI Express entry builder.
#include "driver/core/ErrorLogMembers.h"
#include "driver/core/LoggingGate.h"
#include "driver/records/PcieErrorSection.h"

extern "C" {

EFI_STATUS BuildPcieErrorEntry(UINT16 ErrorType, PCI_LOCATION *Location, ERROR_STATUS_BLOCK *Block,
                               UINT32 BlockLength) {
  (void)ErrorType;
  (void)Location;
  (void)Block;
  (void)BlockLength;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI LogPcieError(ERROR_LOG_PROTOCOL *This, UINT16 ErrorType, PCI_LOCATION *Location) {
  (void)This;
  if (!mLoggingEnabled) {
    return EFI_NOT_READY;
  }
  ERROR_BLOCK_REF Ref;
  const EFI_STATUS Status = BeginLogging(ErrorType == 24 || ErrorType == 26, &Ref);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return BuildPcieErrorEntry(ErrorType, Location, Ref.Block, Ref.BlockLength);
}

} // extern "C"
