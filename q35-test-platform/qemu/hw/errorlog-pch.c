/*
 * The chipset pieces through which the ErrorLogSmm driver tells the OS, added
 * to QEMU's q35 for the project's real-SMM test:
 *
 *  - errorlog-p2sb, PCI function 0:31.1: the sideband bridge (hide control
 *    0xE1 and the message registers 0xD0-0xDC), owner of the chipset's
 *    private register space at 0xFD000000 (16 MiB) with the TCO base
 *    register (port 0xEF, offset 0x2778, naming ICH9's TCO block) and the
 *    GPIO communities of the chosen series (ports 0xAF, 0xAE, 0xAC, 0xAD);
 *    it also gives the LPC bridge 0:31.0 the series' device id, and decodes
 *    port 0x74, which reads back the RTC index port 0x70 (NMI-enable bit 7
 *    included) and writes through to it;
 *  - errorlog-pmc, PCI function 0:31.2 (q35 with sata=off): the
 *    power-management controller, its memory base in register 0x48 and
 *    behind it the GPE routing register at + 0x120;
 *  - the NMI that ICH9's TCO block raises for NMI_NOW (hw/acpi/tco.c calls
 *    errorlog_tco_nmi_now).
 *
 * The registers behave as the project's simulator models them (sim/hw/ in
 * the ErrorLogSmm sources: GpioCommunity, SidebandBridge, PowerManagement,
 * Tco); tests/image/ replays the same access sequences on both and compares
 * every value read. A pad event whose GPE status and enable bits are both
 * set asserts the GPE its group signals (111 for every group that the
 * routing register does not name) in ICH9's GPE0 block, and with it the SCI.
 *
 * With a chardev in the p2sb's "trace" property, every access made in SMM
 * to these registers (and to the TCO block and ports 0x70 and 0x74) is
 * written there, one line each, in the text form of errlog-sim's --trace.
 *
 * Copyright (c) the ErrorLogSmm authors.
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include "qemu/osdep.h"
#include "qapi/error.h"
#include "qemu/module.h"
#include "hw/pci/pci.h"
#include "hw/pci/pcie_host.h"
#include "hw/qdev-properties.h"
#include "hw/qdev-properties-system.h"
#include "chardev/char-fe.h"
#include "exec/address-spaces.h"
#include "exec/ioport.h"
#include "hw/i386/ich9.h"
#include "hw/i386/apic.h"
#include "hw/acpi/acpi.h"
#include "hw/rtc/mc146818rtc.h"
#include "cpu.h"
#include "hw/errorlog/errorlog-pch.h"

#define PRIVATE_BASE 0xFD000000ULL
#define PRIVATE_SIZE 0x1000000ULL
#define TCO_BASE_PORT 0xEF
#define TCO_BASE_OFFSET 0x2778
#define ICH9_TCO_OFFSET 0x60 /* from PMBASE */
#define TCO_BASE_MASK 0xFFE0
#define TCO_BASE_LOCK 0x0001 /* once set, the register takes no write */
#define TCO_BLOCK_SIZE 0x20
#define RTC_INDEX_PORT 0x70
#define RTC_INDEX_READBACK 0x74
#define NMI_MASK 0x80

#define WIDE_LPC_ID 0xA143
#define NARROW_LPC_ID 0x9D48

/* DW0 bits */
#define DW0_TX_STATE (1u << 0)
#define DW0_RX_STATE (1u << 1)
#define DW0_RX_DISABLE (1u << 9)
#define DW0_PAD_MODE (7u << 10)
#define DW0_ROUTE_SCI (1u << 19)
#define DW0_RX_INVERT (1u << 23)
#define DW0_RX_EVENT_SHIFT 25
enum {
    RX_EVENT_LEVEL = 0,
    RX_EVENT_EDGE = 1,
    RX_EVENT_NONE = 2,
    RX_EVENT_BOTH = 3
};

/*
 * Reset values. Every pad comes out of reset unused (GPIO mode, both buffers
 * off, no RX event). The SCI pad (the board's, the sci-pad property: pad 12
 * of group 0 unless the board wires another; held high by its 20k pull-up) is
 * left by platform firmware routed to the SCI with rising-edge events and owned
 * by ACPI; on the narrow series, where the driver cannot write its
 * configuration, also with RX on, TX off, inverted and its GPE enable set.
 */
#define UNUSED_PAD_DW0 0x44000300u
#define SCI_PAD_DW0_RESET 0x42080300u
#define SCI_PAD_DW0_CONFIGURED 0x42880100u
#define SCI_PAD_DW1 0x00003000u
#define SCI_PAD 12

#define MAX_GROUPS 10
#define MAX_PADS 24

typedef enum {
    REG_NONE,
    REG_DW0,
    REG_DW1,
    REG_HOST_OWN,
    REG_GPE_STS,
    REG_GPE_EN,
    REG_LOCK,
    REG_LOCK_TX
} GpioReg;

typedef struct {
    uint32_t dw0, dw1;
    bool input;  /* the level at the pad */
    bool signal; /* what the GPE logic saw last */
} GpioPad;

typedef struct {
    uint8_t port;
    unsigned pad_count;
    uint16_t host_own_off, gpe_sts_off, gpe_en_off, lock_off, lock_tx_off,
        pad_cfg_off;
    uint32_t host_own, gpe_sts, gpe_en, lock, lock_tx;
    GpioPad pads[MAX_PADS];
} GpioGroup;

typedef struct ErrorlogPmcState ErrorlogPmcState;

#define TYPE_ERRORLOG_P2SB "errorlog-p2sb"
OBJECT_DECLARE_SIMPLE_TYPE(ErrorlogP2sbState, ERRORLOG_P2SB)

struct ErrorlogP2sbState {
    PCIDevice parent_obj;
    char *series;
    uint32_t
        sci_pad; /* the board's SCI pad: group index in 23:16, pad in 15:0 */
    CharBackend trace;

    MemoryRegion private_space;
    MemoryRegion rtc_readback;
    /*
     * The TCO base register: it names ICH9's TCO block until software writes
     * it, and takes writes until its lock bit is set. ICH9's block stays
     * where PMBASE puts it; the 32 ports at a base written elsewhere are
     * decoded by tco_moved, which holds nothing (reads all ones, writes go
     * nowhere) but traces every access made in SMM.
     */
    uint16_t tco_base;
    bool tco_base_written;
    MemoryRegion tco_moved;
    bool tco_moved_mapped;
    GpioGroup groups[MAX_GROUPS];
    unsigned group_count;
    uint64_t gpes_driven[2]; /* GPE0 bits this device asserts now */

    bool hidden;
    unsigned busy_reads;
    bool in_flight;
    uint8_t last_response;
    struct {
        uint8_t port;
        uint32_t offset, data;
        bool supported;
    } message;
};

#define TYPE_ERRORLOG_PMC "errorlog-pmc"
OBJECT_DECLARE_SIMPLE_TYPE(ErrorlogPmcState, ERRORLOG_PMC)

#define PMC_BASE_REG 0x48
#define PMC_BASE_RESET 0xFE000000u
#define PMC_BLOCK_SIZE 0x10000
#define PMC_GPE_ROUTING 0x120
/* Groups 2, 3 and 4 signal GPEs of their own; group 0 shares GPE 111. */
#define PMC_GPE_ROUTING_RESET 0x00000432u

struct ErrorlogPmcState {
    PCIDevice parent_obj;
    MemoryRegion block;
    bool mapped;
    uint8_t bytes[PMC_BLOCK_SIZE];
};

static ErrorlogP2sbState *the_p2sb;

/* --- The access trace ---------------------------------------------------- */

static bool in_smm(void)
{
    return current_cpu && (X86_CPU(current_cpu)->env.hflags & HF_SMM_MASK) != 0;
}

static void trace_access(bool mmio, bool write, unsigned bits, uint64_t address,
                         uint64_t value)
{
    char addr_text[24], value_text[24];
    g_autofree char *line = NULL;

    if (!the_p2sb || !qemu_chr_fe_backend_connected(&the_p2sb->trace) ||
        !in_smm()) {
        return;
    }
    snprintf(addr_text, sizeof addr_text, "0x%" PRIx64, address);
    snprintf(value_text, sizeof value_text, "0x%" PRIx64, value);
    line = g_strdup_printf("%-4s %-5s %2u %-10s %s %-10s\n",
                           mmio ? "mmio" : "io", write ? "write" : "read", bits,
                           addr_text, write ? "<-" : "->", value_text);
    qemu_chr_fe_write_all(&the_p2sb->trace, (const uint8_t *)line,
                          strlen(line));
}

/*
 * A configuration access as it arrives through the PCI Express window, at the
 * address the firmware gave the window (q35's PCIEXBAR, which the host bridge
 * keeps as the MMCONFIG base; OVMF's own choice is 0xB0000000).
 */
static void trace_config(PCIDevice *d, bool write, uint32_t reg, int len,
                         uint32_t value)
{
    Object *host = object_resolve_path_type("", TYPE_PCIE_HOST_BRIDGE, NULL);
    uint64_t base = host ? PCIE_HOST_BRIDGE(host)->base_addr : 0;
    uint64_t address = base + ((uint64_t)pci_dev_bus_num(d) << 20) +
                       ((uint64_t)d->devfn << 12) + reg;

    trace_access(true, write, len * 8, address, value);
}

/* --- ICH9, the RTC index port and the NMI -------------------------------- */

static ICH9LPCState *lpc_bridge(void)
{
    Object *lpc = object_resolve_path_type("", TYPE_ICH9_LPC_DEVICE, NULL);

    return lpc ? ICH9_LPC_DEVICE(lpc) : NULL;
}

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

void errorlog_trace_tco(uint64_t offset, unsigned size, uint64_t value,
                        bool write)
{
    ICH9LPCState *lpc = lpc_bridge();

    if (lpc) {
        trace_access(false, write, size * 8,
                     lpc->pm.pm_io_base + ICH9_TCO_OFFSET + offset, value);
    }
}

void errorlog_trace_io(uint16_t port, unsigned size, uint64_t value, bool write)
{
    trace_access(false, write, size * 8, port, value);
}

static uint64_t rtc_readback_read(void *opaque, hwaddr addr, unsigned size)
{
    RTCState *s = rtc();
    uint64_t value = s ? s->index_port : 0xFF;

    trace_access(false, false, 8, RTC_INDEX_READBACK, value);
    return value;
}

static void rtc_readback_write(void *opaque, hwaddr addr, uint64_t value,
                               unsigned size)
{
    trace_access(false, true, 8, RTC_INDEX_READBACK, value);
    cpu_outb(RTC_INDEX_PORT, value);
}

static const MemoryRegionOps rtc_readback_ops = {
    .read = rtc_readback_read,
    .write = rtc_readback_write,
    .valid.min_access_size = 1,
    .valid.max_access_size = 1,
    .endianness = DEVICE_LITTLE_ENDIAN,
};

/* --- The GPIO communities ------------------------------------------------ */

typedef struct {
    uint8_t port;
    unsigned counts[6];
} PortRun;

/* The groups of a series, in the chipset's order, port by port. */
static void build_layout(ErrorlogP2sbState *s, bool narrow)
{
    static const PortRun wide[] = { { 0xAF, { 24, 24 } },
                                    { 0xAE, { 24, 24, 13, 24, 24, 24 } },
                                    { 0xAC, { 11 } },
                                    { 0xAD, { 12 } } };
    static const PortRun narrow_runs[] = { { 0xAF, { 24, 24 } },
                                           { 0xAE, { 24, 24, 24 } },
                                           { 0xAC, { 24, 8 } },
                                           { 0xAD, { 12 } } };
    const PortRun *runs = narrow ? narrow_runs : wide;
    uint16_t lock_base = narrow ? 0xA0 : 0x90;
    unsigned r, i, n;

    s->group_count = 0;
    for (r = 0; r < 4; r++) {
        uint16_t pad_cfg = 0x400;

        for (i = 0; i < 6 && runs[r].counts[i] != 0; i++) {
            GpioGroup *g = &s->groups[s->group_count++];

            memset(g, 0, sizeof *g);
            g->port = runs[r].port;
            g->pad_count = runs[r].counts[i];
            g->host_own_off = 0xD0 + 4 * i;
            g->gpe_sts_off = 0x140 + 4 * i;
            g->gpe_en_off = 0x160 + 4 * i;
            g->lock_off = lock_base + 8 * i;
            g->lock_tx_off = lock_base + 8 * i + 4;
            g->pad_cfg_off = pad_cfg;
            for (n = 0; n < g->pad_count; n++) {
                g->pads[n].dw0 = UNUSED_PAD_DW0;
            }
            pad_cfg += 8 * g->pad_count;
        }
    }
}

static bool pad_receiver_on(const GpioPad *p)
{
    return (p->dw0 & (DW0_RX_DISABLE | DW0_PAD_MODE)) == 0;
}

static bool pad_signal(const GpioPad *p)
{
    return pad_receiver_on(p) && p->input != ((p->dw0 & DW0_RX_INVERT) != 0);
}

static void sci_pad_reset(ErrorlogP2sbState *s, bool narrow)
{
    GpioGroup *g = &s->groups[(s->sci_pad >> 16) & 0xFF];
    unsigned pad = s->sci_pad & 0xFFFF;
    GpioPad *p = &g->pads[pad];

    p->input = true; /* the pull-up */
    p->dw1 = SCI_PAD_DW1;
    if (narrow) {
        p->dw0 = SCI_PAD_DW0_CONFIGURED;
        g->gpe_en |= 1u << pad;
    } else {
        p->dw0 = SCI_PAD_DW0_RESET;
    }
    p->signal = pad_signal(p);
}

static GpioReg decode(ErrorlogP2sbState *s, uint8_t port, uint16_t offset,
                      GpioGroup **group, unsigned *pad)
{
    unsigned i;

    for (i = 0; i < s->group_count; i++) {
        GpioGroup *g = &s->groups[i];

        if (g->port != port) {
            continue;
        }
        *group = g;
        *pad = 0;
        if (offset == g->host_own_off) {
            return REG_HOST_OWN;
        } else if (offset == g->gpe_sts_off) {
            return REG_GPE_STS;
        } else if (offset == g->gpe_en_off) {
            return REG_GPE_EN;
        } else if (offset == g->lock_off) {
            return REG_LOCK;
        } else if (offset == g->lock_tx_off) {
            return REG_LOCK_TX;
        } else if (offset >= g->pad_cfg_off &&
                   offset < g->pad_cfg_off + 8 * g->pad_count) {
            *pad = (offset - g->pad_cfg_off) / 8;
            return (offset - g->pad_cfg_off) % 8 == 0 ? REG_DW0 : REG_DW1;
        }
    }
    return REG_NONE;
}

static ErrorlogPmcState *pmc(ErrorlogP2sbState *s)
{
    PCIDevice *d =
        pci_find_device(pci_get_bus(PCI_DEVICE(s)), 0, PCI_DEVFN(31, 2));
    Object *obj = d ? object_dynamic_cast(OBJECT(d), TYPE_ERRORLOG_PMC) : NULL;

    return obj ? ERRORLOG_PMC(obj) : NULL;
}

/*
 * The GPE a pad signals: the routing register's three 4-bit fields name the
 * groups whose pads have GPEs of their own (32 k + pad), every other group
 * shares GPE 111.
 */
static unsigned gpe_of(ErrorlogP2sbState *s, unsigned group, unsigned pad)
{
    ErrorlogPmcState *p = pmc(s);
    uint32_t routing = p ? ldl_le_p(p->bytes + PMC_GPE_ROUTING) : 0;
    unsigned k;

    for (k = 0; k < 3; k++) {
        if (((routing >> (4 * k)) & 0xF) == group) {
            return 32 * k + pad;
        }
    }
    return 111;
}

/* Asserts in ICH9's GPE0 block the GPEs whose pad status and enable are set. */
static void update_gpes(ErrorlogP2sbState *s)
{
    ICH9LPCState *lpc = lpc_bridge();
    uint64_t want[2] = { 0, 0 };
    unsigned i, n, gpe;

    if (!lpc) {
        return;
    }
    for (i = 0; i < s->group_count; i++) {
        uint32_t pending = s->groups[i].gpe_sts & s->groups[i].gpe_en;

        for (n = 0; n < s->groups[i].pad_count; n++) {
            if (pending & (1u << n)) {
                gpe = gpe_of(s, i, n);
                want[gpe / 64] |= 1ULL << (gpe % 64);
            }
        }
    }
    for (gpe = 0; gpe < 128; gpe++) {
        bool now = want[gpe / 64] & (1ULL << (gpe % 64));
        bool before = s->gpes_driven[gpe / 64] & (1ULL << (gpe % 64));

        if (now == before || gpe / 8 >= lpc->pm.acpi_regs.gpe.len / 2) {
            continue;
        }
        if (now) {
            lpc->pm.acpi_regs.gpe.sts[gpe / 8] |= 1u << (gpe % 8);
        } else {
            lpc->pm.acpi_regs.gpe.sts[gpe / 8] &= ~(1u << (gpe % 8));
        }
    }
    s->gpes_driven[0] = want[0];
    s->gpes_driven[1] = want[1];
    acpi_update_sci(&lpc->pm.acpi_regs, lpc->pm.irq);
}

static void pad_event(ErrorlogP2sbState *s, GpioGroup *g, unsigned n)
{
    uint32_t bit = 1u << n;

    if (!(g->pads[n].dw0 & DW0_ROUTE_SCI) || (g->host_own & bit)) {
        return; /* not a GPE source, or the OS's GPIO driver owns the pad */
    }
    g->gpe_sts |= bit;
}

/* Raises an event where the pad's RX event configuration sees one. */
static void pad_update(ErrorlogP2sbState *s, GpioGroup *g, unsigned n)
{
    GpioPad *p = &g->pads[n];
    bool before = p->signal, now = pad_signal(p);

    p->signal = now;
    switch ((p->dw0 >> DW0_RX_EVENT_SHIFT) & 3) {
    case RX_EVENT_LEVEL:
        if (now) {
            pad_event(s, g, n);
        }
        break;
    case RX_EVENT_EDGE:
        if (!before && now) {
            pad_event(s, g, n);
        }
        break;
    case RX_EVENT_BOTH:
        if (before != now) {
            pad_event(s, g, n);
        }
        break;
    default:
        break; /* the receiver drives 0 into the event logic */
    }
}

static void clear_status(ErrorlogP2sbState *s, GpioGroup *g, uint32_t bits)
{
    unsigned n;

    g->gpe_sts &= ~bits;
    for (n = 0; n < g->pad_count; n++) {
        GpioPad *p = &g->pads[n];

        if ((bits >> n) & 1 &&
            ((p->dw0 >> DW0_RX_EVENT_SHIFT) & 3) == RX_EVENT_LEVEL &&
            pad_signal(p)) {
            pad_event(s, g, n); /* a level that still holds */
        }
    }
}

static uint32_t gpio_read(GpioGroup *g, GpioReg reg, unsigned n)
{
    switch (reg) {
    case REG_DW0: {
        bool rx = g->pads[n].input && !(g->pads[n].dw0 & DW0_RX_DISABLE);

        return (g->pads[n].dw0 & ~DW0_RX_STATE) | (rx ? DW0_RX_STATE : 0);
    }
    case REG_DW1:
        return g->pads[n].dw1;
    case REG_HOST_OWN:
        return g->host_own;
    case REG_GPE_STS:
        return g->gpe_sts;
    case REG_GPE_EN:
        return g->gpe_en;
    case REG_LOCK:
        return g->lock;
    case REG_LOCK_TX:
        return g->lock_tx;
    default:
        return 0;
    }
}

/* A host write (sideband false) or a sideband write message. */
static void gpio_write(ErrorlogP2sbState *s, GpioGroup *g, GpioReg reg,
                       unsigned n, uint32_t value, bool sideband)
{
    uint32_t bit = 1u << n, writable;

    switch (reg) {
    case REG_DW0:
        /*
         * RX state is read-only; the configuration lock leaves only TX state
         * writable, and the TX lock not even that.
         */
        writable = ~DW0_RX_STATE;
        if (g->lock & bit) {
            writable &= DW0_TX_STATE;
        }
        if (g->lock_tx & bit) {
            writable &= ~DW0_TX_STATE;
        }
        g->pads[n].dw0 = (g->pads[n].dw0 & ~writable) | (value & writable);
        pad_update(s, g, n);
        break;
    case REG_DW1:
        if (!(g->lock & bit)) {
            g->pads[n].dw1 = value;
        }
        break;
    case REG_HOST_OWN:
        g->host_own = value;
        for (n = 0; n < g->pad_count; n++) {
            pad_update(s, g, n); /* a level event shows once ACPI owns it */
        }
        break;
    case REG_GPE_STS:
        clear_status(s, g, value); /* write 1 to clear */
        break;
    case REG_GPE_EN:
        g->gpe_en = value;
        break;
    case REG_LOCK:
        if (sideband) {
            g->lock = value;
        }
        break;
    case REG_LOCK_TX:
        if (sideband) {
            g->lock_tx = value;
        }
        break;
    default:
        break;
    }
    update_gpes(s);
}

/* --- The private register space ------------------------------------------ */

static uint16_t tco_base_register(void)
{
    ICH9LPCState *lpc = lpc_bridge();

    if (!lpc || lpc->pm.pm_io_base == 0) {
        return 0;
    }
    return lpc->pm.pm_io_base + ICH9_TCO_OFFSET;
}

static uint16_t tco_base_value(ErrorlogP2sbState *s)
{
    return s->tco_base_written ? s->tco_base : tco_base_register();
}

static uint64_t tco_moved_read(void *opaque, hwaddr addr, unsigned size)
{
    ErrorlogP2sbState *s = opaque;
    uint64_t value = MAKE_64BIT_MASK(0, size * 8);

    trace_access(false, false, size * 8, (s->tco_base & TCO_BASE_MASK) + addr,
                 value);
    return value;
}

static void tco_moved_write(void *opaque, hwaddr addr, uint64_t value,
                            unsigned size)
{
    ErrorlogP2sbState *s = opaque;

    trace_access(false, true, size * 8, (s->tco_base & TCO_BASE_MASK) + addr,
                 value);
}

static const MemoryRegionOps tco_moved_ops = {
    .read = tco_moved_read,
    .write = tco_moved_write,
    .valid.min_access_size = 1,
    .valid.max_access_size = 4,
    .impl.min_access_size = 1,
    .impl.max_access_size = 4,
    .endianness = DEVICE_LITTLE_ENDIAN,
};

/* The ports at the base the register holds, where that is not ICH9's block. */
static void tco_moved_decode(ErrorlogP2sbState *s)
{
    uint16_t base = s->tco_base & TCO_BASE_MASK;

    if (s->tco_moved_mapped) {
        memory_region_del_subregion(get_system_io(), &s->tco_moved);
        s->tco_moved_mapped = false;
    }
    if (base != 0 && base != tco_base_register()) {
        memory_region_add_subregion_overlap(get_system_io(), base,
                                            &s->tco_moved, 1);
        s->tco_moved_mapped = true;
    }
}

/* A 16- or 32-bit write of the register's word, while it is not locked. */
static void tco_base_write(ErrorlogP2sbState *s, uint16_t offset,
                           uint64_t value, unsigned size)
{
    if (!((size == 2 && !(offset & 1)) || (size == 4 && !(offset & 3))) ||
        (offset & 2) || (tco_base_value(s) & TCO_BASE_LOCK)) {
        return;
    }
    s->tco_base = value & 0xFFFF;
    s->tco_base_written = true;
    tco_moved_decode(s);
}

static uint64_t private_read(void *opaque, hwaddr addr, unsigned size)
{
    ErrorlogP2sbState *s = opaque;
    uint8_t port = addr >> 16;
    uint16_t offset = addr & 0xFFFF;
    uint64_t value = 0;
    GpioGroup *g;
    GpioReg reg;
    unsigned n;

    if (port == TCO_BASE_PORT && (offset & ~3) == TCO_BASE_OFFSET) {
        /* The register is the lower half of its dword; 16- or 32-bit. */
        if ((size == 2 && !(offset & 1)) || (size == 4 && !(offset & 3))) {
            value = offset & 2 ? 0 : tco_base_value(s);
        } else {
            value = MAKE_64BIT_MASK(0, size * 8);
        }
    } else if ((reg = decode(s, port, offset & ~3, &g, &n)) != REG_NONE) {
        /* GPIO registers take aligned 32-bit accesses alone. */
        value = size == 4 && !(offset & 3) ? gpio_read(g, reg, n)
                                           : MAKE_64BIT_MASK(0, size * 8);
    }
    trace_access(true, false, size * 8, PRIVATE_BASE + addr, value);
    return value;
}

static void private_write(void *opaque, hwaddr addr, uint64_t value,
                          unsigned size)
{
    ErrorlogP2sbState *s = opaque;
    uint8_t port = addr >> 16;
    uint16_t offset = addr & 0xFFFF;
    GpioGroup *g;
    GpioReg reg;
    unsigned n;

    trace_access(true, true, size * 8, PRIVATE_BASE + addr, value);
    reg = decode(s, port, offset & ~3, &g, &n);
    if (reg != REG_NONE && size == 4 && !(offset & 3)) {
        gpio_write(s, g, reg, n, value, false);
    }
    if (port == TCO_BASE_PORT && (offset & ~3) == TCO_BASE_OFFSET) {
        tco_base_write(s, offset, value, size);
    }
}

static const MemoryRegionOps private_ops = {
    .read = private_read,
    .write = private_write,
    .valid.min_access_size = 1,
    .valid.max_access_size = 8,
    .impl.min_access_size = 1,
    .impl.max_access_size = 8,
    .endianness = DEVICE_LITTLE_ENDIAN,
};

/* --- The sideband bridge's configuration space ---------------------------- */

#define SB_ADDRESS 0xD0
#define SB_DATA 0xD4
#define SB_STATUS 0xD8
#define SB_ROUTING 0xDA
#define SB_EXT_ADDRESS 0xDC
#define SB_HIDE 0xE1
#define SB_OPCODE_WRITE 0x13

static void sideband_complete(ErrorlogP2sbState *s)
{
    GpioGroup *g;
    GpioReg reg;
    unsigned n;

    s->in_flight = false;
    s->last_response = s->message.supported ? 0 : 1;
    if (s->last_response == 0 && s->message.offset <= 0xFFFF &&
        (reg = decode(s, s->message.port, s->message.offset & ~3, &g, &n)) !=
            REG_NONE) {
        gpio_write(s, g, reg, n, s->message.data, true);
    }
}

static uint32_t p2sb_assemble(ErrorlogP2sbState *s, uint32_t reg, int len)
{
    uint8_t *config = PCI_DEVICE(s)->config;
    uint32_t value = 0;
    int i;

    for (i = 0; i < len; i++) {
        uint8_t byte = config[reg + i];

        if (reg + i == SB_STATUS) {
            byte =
                (byte & ~7) | (s->last_response << 1) | (s->busy_reads ? 1 : 0);
        } else if (reg + i == SB_HIDE) {
            byte = s->hidden;
        }
        value |= (uint32_t)byte << (8 * i);
    }
    return value;
}

static uint32_t p2sb_config_read(PCIDevice *d, uint32_t reg, int len)
{
    ErrorlogP2sbState *s = ERRORLOG_P2SB(d);
    uint32_t value;

    if (s->hidden) {
        value = MAKE_64BIT_MASK(0, len * 8);
    } else if (reg < 0x40) {
        value = pci_default_read_config(d, reg, len);
    } else {
        value = p2sb_assemble(s, reg, len);
        /* A status read counts down a message in flight. */
        if (reg <= SB_STATUS && reg + len > SB_STATUS && s->busy_reads &&
            --s->busy_reads == 0 && s->in_flight) {
            sideband_complete(s);
        }
    }
    trace_config(d, false, reg, len, value);
    return value;
}

static void p2sb_config_write(PCIDevice *d, uint32_t reg, uint32_t value,
                              int len)
{
    ErrorlogP2sbState *s = ERRORLOG_P2SB(d);
    bool start = false;
    uint32_t address;
    int i;

    trace_config(d, true, reg, len, value);
    if (reg < 0x40) {
        if (!s->hidden) {
            pci_default_write_config(d, reg, value, len);
        }
        return;
    }
    for (i = 0; i < len; i++) {
        uint8_t byte = value >> (8 * i);

        if (reg + i == SB_HIDE) {
            s->hidden = byte & 1;
        } else if (s->hidden) {
            continue;
        } else if (reg + i == SB_STATUS) {
            d->config[SB_STATUS] = byte & ~7;
            start = byte & 1;
        } else {
            d->config[reg + i] = byte;
        }
    }
    if (!start || s->busy_reads) {
        return; /* a start while busy is ignored */
    }
    address = pci_get_long(d->config + SB_ADDRESS);
    s->message.port = address >> 24;
    s->message.offset =
        (address & 0xFFFF) + (pci_get_long(d->config + SB_EXT_ADDRESS) << 16);
    s->message.data = pci_get_long(d->config + SB_DATA);
    s->message.supported = pci_get_word(d->config + SB_ROUTING) == 0xF000 &&
                           d->config[SB_STATUS + 1] == SB_OPCODE_WRITE &&
                           !(d->config[SB_STATUS] & 0x80) &&
                           (address & 0x00FF0000) == 0;
    /* In flight until the next status read. */
    s->in_flight = true;
    s->busy_reads = 1;
}

static void p2sb_realize(PCIDevice *d, Error **errp)
{
    ErrorlogP2sbState *s = ERRORLOG_P2SB(d);
    ICH9LPCState *lpc = lpc_bridge();
    bool narrow;

    if (the_p2sb) {
        error_setg(errp, "only one %s", TYPE_ERRORLOG_P2SB);
        return;
    }
    if (!lpc) {
        error_setg(errp, "%s needs ICH9's LPC bridge (q35)",
                   TYPE_ERRORLOG_P2SB);
        return;
    }
    if (!s->series ||
        (strcmp(s->series, "wide") && strcmp(s->series, "narrow"))) {
        error_setg(errp, "series must be wide or narrow");
        return;
    }
    narrow = !strcmp(s->series, "narrow");
    /* The LPC bridge's device id names the chipset and its series. */
    pci_set_word(PCI_DEVICE(lpc)->config + PCI_DEVICE_ID,
                 narrow ? NARROW_LPC_ID : WIDE_LPC_ID);
    build_layout(s, narrow);
    /* The board's SCI pad (a property: the board wires it), group 0 pad 12 by
     * default. */
    if (((s->sci_pad >> 16) & 0xFF) >= s->group_count ||
        (s->sci_pad & 0xFFFF) >= MAX_PADS) {
        error_setg(errp, "sci-pad 0x%x names no pad of the series", s->sci_pad);
        return;
    }
    sci_pad_reset(s, narrow);

    memory_region_init_io(&s->private_space, OBJECT(s), &private_ops, s,
                          "errorlog-private-space", PRIVATE_SIZE);
    memory_region_add_subregion_overlap(get_system_memory(), PRIVATE_BASE,
                                        &s->private_space, 1);
    memory_region_init_io(&s->rtc_readback, OBJECT(s), &rtc_readback_ops, s,
                          "errorlog-rtc-index-readback", 1);
    memory_region_add_subregion(get_system_io(), RTC_INDEX_READBACK,
                                &s->rtc_readback);
    memory_region_init_io(&s->tco_moved, OBJECT(s), &tco_moved_ops, s,
                          "errorlog-tco-moved", TCO_BLOCK_SIZE);
    the_p2sb = s;
}

static void p2sb_exit(PCIDevice *d)
{
    ErrorlogP2sbState *s = ERRORLOG_P2SB(d);

    memory_region_del_subregion(get_system_memory(), &s->private_space);
    memory_region_del_subregion(get_system_io(), &s->rtc_readback);
    if (s->tco_moved_mapped) {
        memory_region_del_subregion(get_system_io(), &s->tco_moved);
    }
    the_p2sb = NULL;
}

static Property p2sb_properties[] = {
    DEFINE_PROP_STRING("series", ErrorlogP2sbState, series),
    DEFINE_PROP_UINT32("sci-pad", ErrorlogP2sbState, sci_pad,
                       (0u << 16) | SCI_PAD),
    DEFINE_PROP_CHR("trace", ErrorlogP2sbState, trace),
    DEFINE_PROP_END_OF_LIST(),
};

static void p2sb_class_init(ObjectClass *klass, void *data)
{
    DeviceClass *dc = DEVICE_CLASS(klass);
    PCIDeviceClass *k = PCI_DEVICE_CLASS(klass);

    k->realize = p2sb_realize;
    k->exit = p2sb_exit;
    k->config_read = p2sb_config_read;
    k->config_write = p2sb_config_write;
    k->vendor_id = PCI_VENDOR_ID_INTEL;
    k->device_id = 0xA1A0;
    k->class_id = 0x0580; /* other memory controller */
    dc->desc = "sideband bridge and private register space (ErrorLogSmm test)";
    device_class_set_props(dc, p2sb_properties);
    dc->hotpluggable = false;
    set_bit(DEVICE_CATEGORY_BRIDGE, dc->categories);
}

/* --- The power-management controller ------------------------------------- */

static uint64_t pmc_block_read(void *opaque, hwaddr addr, unsigned size)
{
    ErrorlogPmcState *s = opaque;
    uint64_t value = ldn_le_p(s->bytes + addr, size);

    trace_access(
        true, false, size * 8,
        (pci_get_long(PCI_DEVICE(s)->config + PMC_BASE_REG) & 0xFFFF0000u) +
            addr,
        value);
    return value;
}

static void pmc_block_write(void *opaque, hwaddr addr, uint64_t value,
                            unsigned size)
{
    ErrorlogPmcState *s = opaque;

    trace_access(
        true, true, size * 8,
        (pci_get_long(PCI_DEVICE(s)->config + PMC_BASE_REG) & 0xFFFF0000u) +
            addr,
        value);
    stn_le_p(s->bytes + addr, size, value);
    if (the_p2sb) {
        update_gpes(the_p2sb); /* the routing may have changed */
    }
}

static const MemoryRegionOps pmc_block_ops = {
    .read = pmc_block_read,
    .write = pmc_block_write,
    .valid.min_access_size = 1,
    .valid.max_access_size = 4,
    .impl.min_access_size = 1,
    .impl.max_access_size = 4,
    .endianness = DEVICE_LITTLE_ENDIAN,
};

/* The block follows register 0x48, as a memory BAR does; nowhere while 0. */
static void pmc_decode(ErrorlogPmcState *s)
{
    uint32_t base =
        pci_get_long(PCI_DEVICE(s)->config + PMC_BASE_REG) & 0xFFFF0000u;

    if (s->mapped) {
        memory_region_del_subregion(get_system_memory(), &s->block);
        s->mapped = false;
    }
    if (base != 0) {
        memory_region_add_subregion_overlap(get_system_memory(), base,
                                            &s->block, 1);
        s->mapped = true;
    }
}

static uint32_t pmc_config_read(PCIDevice *d, uint32_t reg, int len)
{
    uint32_t value = pci_default_read_config(d, reg, len);

    trace_config(d, false, reg, len, value);
    return value;
}

static void pmc_config_write(PCIDevice *d, uint32_t reg, uint32_t value,
                             int len)
{
    trace_config(d, true, reg, len, value);
    pci_default_write_config(d, reg, value, len);
    if (reg < PMC_BASE_REG + 4 && reg + len > PMC_BASE_REG) {
        pmc_decode(ERRORLOG_PMC(d));
    }
}

static void pmc_realize(PCIDevice *d, Error **errp)
{
    ErrorlogPmcState *s = ERRORLOG_PMC(d);

    pci_set_long(d->config + PMC_BASE_REG, PMC_BASE_RESET);
    pci_set_long(d->wmask + PMC_BASE_REG, 0xFFFFFFFFu);
    stl_le_p(s->bytes + PMC_GPE_ROUTING, PMC_GPE_ROUTING_RESET);
    memory_region_init_io(&s->block, OBJECT(s), &pmc_block_ops, s,
                          "errorlog-pmc-block", PMC_BLOCK_SIZE);
    pmc_decode(s);
}

static void pmc_exit(PCIDevice *d)
{
    ErrorlogPmcState *s = ERRORLOG_PMC(d);

    if (s->mapped) {
        memory_region_del_subregion(get_system_memory(), &s->block);
    }
}

static void pmc_class_init(ObjectClass *klass, void *data)
{
    DeviceClass *dc = DEVICE_CLASS(klass);
    PCIDeviceClass *k = PCI_DEVICE_CLASS(klass);

    k->realize = pmc_realize;
    k->exit = pmc_exit;
    k->config_read = pmc_config_read;
    k->config_write = pmc_config_write;
    k->vendor_id = PCI_VENDOR_ID_INTEL;
    k->device_id = 0xA121;
    k->class_id = 0x0580;
    dc->desc = "power-management controller (ErrorLogSmm test)";
    dc->hotpluggable = false;
    set_bit(DEVICE_CATEGORY_MISC, dc->categories);
}

static const TypeInfo errorlog_types[] = {
    {
        .name = TYPE_ERRORLOG_P2SB,
        .parent = TYPE_PCI_DEVICE,
        .instance_size = sizeof(ErrorlogP2sbState),
        .class_init = p2sb_class_init,
        .interfaces =
            (InterfaceInfo[]){
                { INTERFACE_CONVENTIONAL_PCI_DEVICE },
                {},
            },
    },
    {
        .name = TYPE_ERRORLOG_PMC,
        .parent = TYPE_PCI_DEVICE,
        .instance_size = sizeof(ErrorlogPmcState),
        .class_init = pmc_class_init,
        .interfaces =
            (InterfaceInfo[]){
                { INTERFACE_CONVENTIONAL_PCI_DEVICE },
                {},
            },
    },
};

DEFINE_TYPES(errorlog_types)
