// PLACEHOLDER - replaced by the short PCI Express entry builder.
#include "driver/core/ErrorLogMembers.h"
#include "driver/core/LoggingGate.h"
#include "driver/records/PcieErrorSection.h"

extern "C" {

EFI_STATUS BuildPcieErrorEntryEx(UINT16 ErrorType, PCI_LOCATION *Location,
                                 ERROR_STATUS_BLOCK *Block, UINT32 BlockLength, UINT32 Value) {
  (void)ErrorType;
  (void)Location;
  (void)Block;
  (void)BlockLength;
  (void)Value;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI LogPcieErrorEx(ERROR_LOG_PROTOCOL *This, UINT16 ErrorType, PCI_LOCATION *Location,
                                 UINT32 Value) {
  (void)This;
  if (!mLoggingEnabled) {
    return EFI_NOT_READY;
  }
  ERROR_BLOCK_REF Ref;
  const EFI_STATUS Status = BeginLogging(ErrorType == 44 || ErrorType == 45, &Ref);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return BuildPcieErrorEntryEx(ErrorType, Location, Ref.Block, Ref.BlockLength, Value);
}

} // extern "C"
