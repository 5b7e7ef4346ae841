// Pad configuration read and write: a pad's DW0 and DW1, its host-ownership,
// GPE enable and lock bits, to and from one GPIO_PAD_CONFIG record.
//
// A write changes only the settings that the record gives (field non-zero),
// by read-modify-write of each whole register, and only ever adds locks, which
// it requests through the sideband bridge. Called by the SCI notification for
// its pad; runs inside an SMI.
#include "driver/base/HardwareAccess.h"
#include "driver/chipset/ChipsetId.h"
#include "driver/chipset/GpioGroups.h"

extern "C" {

// A field of the record and the bits of the pad register it carries.
struct PAD_CONFIG_FIELD {
  UINT8 RecordDword;   // 0 or 1: which dword of the record holds the field
  UINT8 FieldShift;    // first bit of the field in that dword
  UINT8 HardwareShift; // first bit of the hardware value in the register
  UINT8 HardwareWidth; // bits of the hardware value; the field is one bit wider
};

// Fields of Dword0 carried in DW0, in the order of the record.
static const PAD_CONFIG_FIELD mDw0Fields[] = {
    {0, PAD_CONFIG_MODE_SHIFT, 10, 3},            // pad mode
    {0, PAD_CONFIG_DIRECTION_SHIFT, 8, 2},        // TX disable (bit 8), RX disable (bit 9)
    {0, PAD_CONFIG_INVERSION_SHIFT, 23, 1},       // RX invert
    {0, PAD_CONFIG_OUTPUT_STATE_SHIFT, 0, 1},     // TX state
    {0, PAD_CONFIG_INTERRUPT_ROUTE_SHIFT, 17, 4}, // NMI, SMI, SCI, I/O APIC routes
    {0, PAD_CONFIG_RX_EVENT_SHIFT, 25, 2},        // RX event configuration
    {0, PAD_CONFIG_RESET_SHIFT, 30, 2},           // pad reset configuration
};

// The one field of Dword1 that a register carries: RX raw override, DW0 bit 28.
static const PAD_CONFIG_FIELD mRxRawOverrideField = {1, PAD_CONFIG_RX_RAW_OVERRIDE_SHIFT, 28, 1};

// Fields carried in DW1.
static const PAD_CONFIG_FIELD mDw1Fields[] = {
    {0, PAD_CONFIG_TERMINATION_SHIFT, 10, 4}, // termination
    {0, PAD_CONFIG_TOLERANCE_SHIFT, 25, 1},   // pad voltage tolerance
};

#define FIELD_COUNT(Table) (sizeof(Table) / sizeof((Table)[0]))

static UINT32 HardwareMask(const PAD_CONFIG_FIELD *Field) {
  return ((1U << Field->HardwareWidth) - 1) << Field->HardwareShift;
}

static UINT32 FieldMask(const PAD_CONFIG_FIELD *Field) {
  return (1U << (Field->HardwareWidth + 1)) - 1;
}

// The field as a read gives it: the hardware value with its marker.
static UINT32 EncodeField(const PAD_CONFIG_FIELD *Field, UINT32 Register) {
  const UINT32 Value = (Register & HardwareMask(Field)) >> Field->HardwareShift;
  return ((Value << 1) | 1) << Field->FieldShift;
}

// Applies every non-zero field of the table to a register value.
static UINT32 ApplyFields(const PAD_CONFIG_FIELD *Fields, UINTN Count,
                          const GPIO_PAD_CONFIG *Config, UINT32 Register) {
  for (UINTN Index = 0; Index < Count; Index++) {
    const PAD_CONFIG_FIELD *Field = &Fields[Index];
    const UINT32 Dword = Field->RecordDword == 0 ? Config->Dword0 : Config->Dword1;
    const UINT32 FieldValue = (Dword >> Field->FieldShift) & FieldMask(Field);
    if (FieldValue != 0) {
      Register = (Register & ~HardwareMask(Field)) |
                 (((FieldValue >> 1) << Field->HardwareShift) & HardwareMask(Field));
    }
  }
  return Register;
}

// Where the registers of a configuration service's pad lie.
struct CONFIG_PAD {
  const GPIO_GROUP_DESCRIPTOR *Group;
  UINT8 Port;       // sideband port of the pad's community
  UINT32 Number;    // the pad's number within its group
  UINT32 Dw0Offset; // the pad's DW0; DW1 follows it
  UINT32 Bit;       // the pad's bit in the group's one-bit-a-pad registers
};

// The refusals that both configuration services make, each with
// EFI_INVALID_PARAMETER: a null record, then a pad that the checks of every pad
// service refuse, or that fails the series test of the configuration services
// (a pad of the wide table is not a pad of a narrow-series chipset, although
// its group index exists there too). Otherwise fills *Located.
static EFI_STATUS LocateConfigPad(GPIO_PAD Pad, const GPIO_PAD_CONFIG *Config,
                                  CONFIG_PAD *Located) {
  if (Config == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const GPIO_GROUP_DESCRIPTOR *Group = FindPadGroup(Pad);
  if (Group == nullptr || GPIO_PAD_SERIES(Pad) != GetChipsetSeries()) {
    return EFI_INVALID_PARAMETER;
  }
  Located->Group = Group;
  Located->Port = GroupPort(Group);
  Located->Number = GPIO_PAD_NUMBER(Pad);
  Located->Dw0Offset = PadDw0Offset(Group, Located->Number);
  Located->Bit = PadBitMask(Located->Number);
  return EFI_SUCCESS;
}

EFI_STATUS PadReadConfig(GPIO_PAD Pad, GPIO_PAD_CONFIG *Config) {
  CONFIG_PAD Located;
  if (EFI_ERROR(LocateConfigPad(Pad, Config, &Located))) {
    return EFI_INVALID_PARAMETER;
  }

  // 1. The lock and RX-raw-override bits of Dword1 are filled below; its bits
  //    31:5 are the caller's and stay as they are.
  Config->Dword1 &=
      ~(PAD_CONFIG_LOCK_PAD_CONFIG | PAD_CONFIG_LOCK_TX | (2U << PAD_CONFIG_RX_RAW_OVERRIDE_SHIFT));

  // 2. DW0, DW1, host ownership, in that order.
  const UINT32 Dw0 = PrivateRead32(Located.Port, Located.Dw0Offset);
  const UINT32 Dw1 = PrivateRead32(Located.Port, Located.Dw0Offset + 4);
  const UINT32 Ownership = PrivateRead32(
      Located.Port, PadBitRegisterOffset(Located.Group->HostOwnershipOffset, Located.Number));

  // 3. Dword0 whole, every field with its marker; bit 24 stays 0.
  UINT32 Dword0 = 0;
  for (UINTN Index = 0; Index < FIELD_COUNT(mDw0Fields); Index++) {
    Dword0 |= EncodeField(&mDw0Fields[Index], Dw0);
  }
  for (UINTN Index = 0; Index < FIELD_COUNT(mDw1Fields); Index++) {
    Dword0 |= EncodeField(&mDw1Fields[Index], Dw1);
  }
  Dword0 |= PAD_CONFIG_HOST_OWNERSHIP_MARKER |
            ((Ownership & Located.Bit) != 0 ? PAD_CONFIG_HOST_OWNERSHIP_SET : 0);
  Config->Dword0 = Dword0;

  // 4. The configuration lock, with the markers of the lock and RX raw
  //    override fields and the override bit of DW0.
  const UINT32 Lock = PrivateRead32(
      Located.Port, PadBitRegisterOffset(Located.Group->PadConfigLockOffset, Located.Number));
  Config->Dword1 |= PAD_CONFIG_LOCK_MARKER |
                    ((Lock & Located.Bit) != 0 ? PAD_CONFIG_LOCK_PAD_CONFIG : 0) |
                    EncodeField(&mRxRawOverrideField, Dw0);

  // 5. The TX lock.
  const UINT32 LockTx = PrivateRead32(
      Located.Port, PadBitRegisterOffset(Located.Group->PadConfigLockTxOffset, Located.Number));
  if ((LockTx & Located.Bit) != 0) {
    Config->Dword1 |= PAD_CONFIG_LOCK_TX;
  }
  return EFI_SUCCESS;
}

EFI_STATUS PadWriteConfig(GPIO_PAD Pad, const GPIO_PAD_CONFIG *Config) {
  CONFIG_PAD Located;
  if (EFI_ERROR(LocateConfigPad(Pad, Config, &Located))) {
    return EFI_INVALID_PARAMETER;
  }

  // Each register is read once and written once, in this order, whatever the
  // record holds: a record of zeros writes back what was read.

  // 1. DW0: mode, direction, inversion, TX state, routes, RX event, reset
  //    configuration, RX raw override.
  UINT32 Value = PrivateRead32(Located.Port, Located.Dw0Offset);
  Value = ApplyFields(mDw0Fields, FIELD_COUNT(mDw0Fields), Config, Value);
  PrivateWrite32(Located.Port, Located.Dw0Offset,
                 ApplyFields(&mRxRawOverrideField, 1, Config, Value));

  // 2. DW1: termination and tolerance.
  Value = PrivateRead32(Located.Port, Located.Dw0Offset + 4);
  PrivateWrite32(Located.Port, Located.Dw0Offset + 4,
                 ApplyFields(mDw1Fields, FIELD_COUNT(mDw1Fields), Config, Value));

  // 3. Host ownership.
  const UINT32 OwnershipOffset =
      PadBitRegisterOffset(Located.Group->HostOwnershipOffset, Located.Number);
  Value = PrivateRead32(Located.Port, OwnershipOffset);
  if ((Config->Dword0 & PAD_CONFIG_HOST_OWNERSHIP_MARKER) != 0) {
    Value &= ~Located.Bit;
  }
  if ((Config->Dword0 & PAD_CONFIG_HOST_OWNERSHIP_SET) != 0) {
    Value |= Located.Bit;
  }
  PrivateWrite32(Located.Port, OwnershipOffset, Value);

  // 4. GPE enable follows the SCI route whenever the route field is given:
  //    the pad raises its GPE only while it is routed to the SCI.
  const UINT32 EnableOffset = PadBitRegisterOffset(Located.Group->GpeEnableOffset, Located.Number);
  Value = PrivateRead32(Located.Port, EnableOffset);
  if ((Config->Dword0 & PAD_CONFIG_INTERRUPT_ROUTE_MARKER) != 0) {
    Value &= ~Located.Bit;
  }
  if ((Config->Dword0 & PAD_CONFIG_ROUTE_SCI) != 0) {
    Value |= Located.Bit;
  }
  PrivateWrite32(Located.Port, EnableOffset, Value);

  // 5. Locks, requested after the pad is written; their outcome does not
  //    change the result.
  if ((Config->Dword1 & (PAD_CONFIG_LOCK_MARKER | PAD_CONFIG_LOCK_PAD_CONFIG)) ==
      (PAD_CONFIG_LOCK_MARKER | PAD_CONFIG_LOCK_PAD_CONFIG)) {
    (void)PadSetLock(PAD_LOCK_CONFIG, Pad);
  }
  if ((Config->Dword1 & (PAD_CONFIG_LOCK_MARKER | PAD_CONFIG_LOCK_TX)) ==
      (PAD_CONFIG_LOCK_MARKER | PAD_CONFIG_LOCK_TX)) {
    (void)PadSetLock(PAD_LOCK_TX, Pad);
  }
  return EFI_SUCCESS;
}

} // extern "C"
