/*
 * The NMI that ICH9's TCO block raises for NMI_NOW (hw/acpi/tco.c calls
 * errorlog_tco_nmi_now), masked by the NMI-enable bit 7 of the RTC index port
 * 0x70, and port 0x74, which reads that index port back (bit 7 included) and
 * writes through to it. The sideband bridge decodes port 0x74.
 *
 * Copyright (c) the ErrorLogSmm authors.
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include "qemu/osdep.h"
#include "exec/ioport.h"
#include "hw/i386/ich9.h"
#include "hw/i386/apic.h"
#include "hw/rtc/mc146818rtc.h"
#include "cpu.h"
#include "hw/errorlog/errorlog-pch.h"
#include "hw/errorlog/errorlog-internal.h"

#define RTC_INDEX_PORT 0x70
#define NMI_MASK 0x80

static RTCState *rtc(void)
{
    Object *obj = object_resolve_path_type("", TYPE_MC146818_RTC, NULL);

    return obj ? MC146818_RTC(obj) : NULL;
}

void errorlog_tco_nmi_now(bool to_smi)
{
    RTCState *s = rtc();
    CPUState *cs;

    if (to_smi) {
        ich9_generate_smi();
        return;
    }
    if (s && (s->index_port & NMI_MASK)) {
        return; /* NMIs masked at the RTC index port */
    }
    /*
     * The chipset drives the processors' NMI line: LINT1 of each local APIC,
     * which the OS programs for NMI delivery. In SMM the processor holds the
     * NMI until it leaves SMM.
     */
    CPU_FOREACH(cs) {
        X86CPU *cpu = X86_CPU(cs);

        if (cpu->apic_state) {
            apic_deliver_nmi(cpu->apic_state);
        } else {
            cpu_interrupt(cs, CPU_INTERRUPT_NMI);
        }
    }
}

static uint64_t rtc_readback_read(void *opaque, hwaddr addr, unsigned size)
{
    RTCState *s = rtc();
    uint64_t value = s ? s->index_port : 0xFF;

    errorlog_trace_access(false, false, 8, RTC_INDEX_READBACK, value);
    return value;
}

static void rtc_readback_write(void *opaque, hwaddr addr, uint64_t value,
                               unsigned size)
{
    errorlog_trace_access(false, true, 8, RTC_INDEX_READBACK, value);
    cpu_outb(RTC_INDEX_PORT, value);
}

const MemoryRegionOps errorlog_rtc_readback_ops = {
    .read = rtc_readback_read,
    .write = rtc_readback_write,
    .valid.min_access_size = 1,
    .valid.max_access_size = 1,
    .endianness = DEVICE_LITTLE_ENDIAN,
};
