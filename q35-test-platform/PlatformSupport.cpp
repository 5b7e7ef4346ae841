// Byte routines, the debug console and fw_cfg for the test platform's modules.
//
// Linked into each module. The memory routines are what the compiler may call
// for a structure copy or a zero-filled local; they must not be written as
// calls to themselves, which is why they are plain byte loops compiled without
// builtins.
#include "q35-test-platform/TestPlatform.h"

namespace {

constexpr UINT16 kDebugConsolePort = 0x402;
constexpr UINT16 kFwCfgSelectorPort = 0x510;
constexpr UINT16 kFwCfgDataPort = 0x511;
constexpr UINT16 kFwCfgFileDirectory = 0x19;

UINT32 ReadBigEndian(UINTN Bytes) {
  UINT32 Value = 0;
  for (UINTN Index = 0; Index < Bytes; Index++) {
    Value = (Value << 8) | q35::In8(kFwCfgDataPort);
  }
  return Value;
}

} // namespace

extern "C" {

void *memcpy(void *To, const void *From, UINTN Length) {
  q35::CopyBytes(To, From, Length);
  return To;
}

void *memset(void *To, int Value, UINTN Length) {
  volatile UINT8 *Bytes = (volatile UINT8 *)To;
  for (UINTN Index = 0; Index < Length; Index++) {
    Bytes[Index] = (UINT8)Value;
  }
  return To;
}

} // extern "C"

namespace q35 {

void CopyBytes(void *To, const void *From, UINTN Length) {
  volatile UINT8 *Target = (volatile UINT8 *)To;
  const volatile UINT8 *Source = (const volatile UINT8 *)From;
  for (UINTN Index = 0; Index < Length; Index++) {
    Target[Index] = Source[Index];
  }
}

void ZeroBytes(void *To, UINTN Length) {
  volatile UINT8 *Target = (volatile UINT8 *)To;
  for (UINTN Index = 0; Index < Length; Index++) {
    Target[Index] = 0;
  }
}

BOOLEAN SameGuid(const EFI_GUID *A, const EFI_GUID *B) {
  const UINT8 *Left = (const UINT8 *)A;
  const UINT8 *Right = (const UINT8 *)B;
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (Left[Index] != Right[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

void Print(const char *Text) {
  for (; *Text != '\0'; Text++) {
    Out8(kDebugConsolePort, (UINT8)*Text);
  }
}

void PrintHex(UINT64 Value) {
  char Digits[19] = {'0', 'x'};
  UINTN Length = 2;
  BOOLEAN Started = FALSE;
  for (int Shift = 60; Shift >= 0; Shift -= 4) {
    const UINT8 Nibble = (UINT8)((Value >> Shift) & 0xF);
    if (Nibble != 0 || Started || Shift == 0) {
      Digits[Length++] = (char)(Nibble < 10 ? '0' + Nibble : 'A' + Nibble - 10);
      Started = TRUE;
    }
  }
  Digits[Length] = '\0';
  Print(Digits);
}

void PrintLine(const char *Text, UINT64 Value) {
  Print(Text);
  PrintHex(Value);
  Print("\n");
}

BOOLEAN ReadFwCfgFile(const char *Name, char *Text, UINTN Capacity) {
  if (Capacity == 0) {
    return FALSE;
  }
  Text[0] = '\0';
  // The file directory: a big-endian count, then per file a big-endian size,
  // selector and reserved word and a 56-byte zero-padded name.
  Out16(kFwCfgSelectorPort, kFwCfgFileDirectory);
  const UINT32 Count = ReadBigEndian(4);
  for (UINT32 File = 0; File < Count && File < 0x1000; File++) {
    const UINT32 Size = ReadBigEndian(4);
    const UINT16 Selector = (UINT16)ReadBigEndian(2);
    (void)ReadBigEndian(2);
    char Entry[56];
    for (UINTN Index = 0; Index < sizeof Entry; Index++) {
      Entry[Index] = (char)In8(kFwCfgDataPort);
    }
    UINTN Index = 0;
    while (Index < sizeof Entry && Name[Index] != '\0' && Entry[Index] == Name[Index]) {
      Index++;
    }
    if (Index == sizeof Entry || Name[Index] != '\0' || Entry[Index] != '\0') {
      continue;
    }
    Out16(kFwCfgSelectorPort, Selector);
    UINTN Length = 0;
    for (; Length < Size && Length + 1 < Capacity; Length++) {
      Text[Length] = (char)In8(kFwCfgDataPort);
    }
    Text[Length] = '\0';
    return TRUE;
  }
  return FALSE;
}

} // namespace q35
