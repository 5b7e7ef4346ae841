/*
 * The ACPI side of the corrected-error source's SCI on the q35 test platform:
 * the Hardware Error Device, which Linux's GHES listens to for SCI-notified
 * error sources, and the method of GPE 0x6F (111), which the GPIO pads of the
 * wide and narrow series share. The SCI pad is pad 12 of group 0, whose GPE
 * status register is at offset 0x140 of GPIO community port 0xAF in the
 * private register space (0xFD000000 | 0xAF << 16 | 0x140); it is written 1
 * to clear.
 */
DefinitionBlock ("", "SSDT", 2, "ERRLOG", "HWERRDEV", 1)
{
    Scope (\_SB)
    {
        Device (HED0)
        {
            Name (_HID, EisaId ("PNP0C33"))
            Name (_UID, Zero)
        }
    }

    OperationRegion (\GPCS, SystemMemory, 0xFDAF0140, 4)
    Field (\GPCS, DWordAcc, NoLock, WriteAsZeros)
    {
        GSTS, 32
    }

    Scope (\_GPE)
    {
        /* Level-triggered: the pad's status holds GPE 111 until it is cleared. */
        Method (_L6F, 0, Serialized)
        {
            GSTS = 0x1000
            Notify (\_SB.HED0, 0x80)
        }
    }
}
