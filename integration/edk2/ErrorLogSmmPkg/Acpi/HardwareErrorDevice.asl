/** @file
  The ACPI side of ErrorLogSmm, as an SSDT of its own:

  - the Hardware Error Device (PNP0C33), through which the OS takes the
    corrected source's SCI (Linux's GHES listens to it for SCI-notified
    sources);
  - the level-triggered method of the GPE that the SCI pad's group signals:
    it clears the pad's GPE status (write 1 to clear) and notifies the device;
  - \_SB._OSC answering the WHEA UUID (ed855e0c-6c90-47bf-a62a-26de0fc5ad5c),
    through which the OS asks the platform for firmware-first error handling
    (Linux: "APEI firmware first mode is enabled by WHEA _OSC."). Any other
    UUID is answered "unrecognized UUID", as ACPI prescribes.

  The board's values come from the preprocessor (the module's ASLPP_FLAGS in
  the platform's DSC), defaults in brackets:
    ERRORLOG_SCI_GPE_METHOD  the GPE's method: _Lxx with xx the GPE number in
                             hex (_L6F: GPE 111, shared by the GPIO groups
                             the routing register does not name)
    ERRORLOG_SCI_GPE_STATUS  address of the GPE status register of the pad's
                             group: private register space base | community
                             port << 16 | the group's GPE status offset
                             (0xFDAF0140: group 0 of community 0xAF)
    ERRORLOG_SCI_GPE_BIT     the pad's bit in it (0x1000: pad 12)
  The two defaults are the driver's own, for the default board's SCI pad
  (driver/platform/BoardDefaults.h, found from the tree's root through the
  module's ASLPP_FLAGS).
**/
#include "driver/platform/BoardDefaults.h"

#ifndef ERRORLOG_SCI_GPE_METHOD
#define ERRORLOG_SCI_GPE_METHOD _L6F
#endif
#ifndef ERRORLOG_SCI_GPE_STATUS
#define ERRORLOG_SCI_GPE_STATUS ERRORLOG_DEFAULT_SCI_GPE_STATUS
#endif
#ifndef ERRORLOG_SCI_GPE_BIT
#define ERRORLOG_SCI_GPE_BIT ERRORLOG_DEFAULT_SCI_GPE_BIT
#endif

DefinitionBlock ("", "SSDT", 2, "ERRLOG", "HWERRDEV", 1)
{
    Scope (\_SB)
    {
        Device (HED0)
        {
            Name (_HID, EisaId ("PNP0C33"))
            Name (_UID, Zero)
        }

        Method (_OSC, 4, Serialized)
        {
            /* The first capabilities DWORD carries the status bits back. */
            CreateDWordField (Arg3, 0, CDW1)
            If (Arg0 == ToUUID ("ed855e0c-6c90-47bf-a62a-26de0fc5ad5c"))
            {
                If (Arg1 != One)
                {
                    CDW1 |= 0x08 /* unrecognized revision */
                }
            }
            Else
            {
                CDW1 |= 0x04 /* unrecognized UUID */
            }
            Return (Arg3)
        }
    }

    OperationRegion (\ELGS, SystemMemory, ERRORLOG_SCI_GPE_STATUS, 4)
    Field (\ELGS, DWordAcc, NoLock, WriteAsZeros)
    {
        GSTS, 32
    }

    Scope (\_GPE)
    {
        /* Level-triggered: the pad's status holds the GPE until it is cleared. */
        Method (ERRORLOG_SCI_GPE_METHOD, 0, Serialized)
        {
            GSTS = ERRORLOG_SCI_GPE_BIT
            Notify (\_SB.HED0, 0x80)
        }
    }
}
