/*
 * The GPIO communities behind the sideband bridge's private register space
 * (ports 0xAF, 0xAE, 0xAC, 0xAD) of the wide or narrow series: the pads'
 * configuration (DW0, DW1), host ownership, GPE status and enable, the
 * configuration and TX locks. They behave as the project's simulator models
 * them (sim/hw/GpioCommunity in the ErrorLogSmm sources). A pad event whose
 * GPE status and enable bits are both set asserts the GPE its group signals
 * (111 for every group that the PMC's routing register does not name) in
 * ICH9's GPE0 block, and with it the SCI.
 *
 * Copyright (c) the ErrorLogSmm authors.
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include "qemu/osdep.h"
#include "hw/pci/pci.h"
#include "hw/i386/ich9.h"
#include "hw/acpi/acpi.h"
#include "hw/errorlog/errorlog-internal.h"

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

typedef struct {
    uint8_t port;
    unsigned counts[6];
} PortRun;

/* The groups of a series, in the chipset's order, port by port. */
void errorlog_gpio_build_layout(ErrorlogP2sbState *s, bool narrow)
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

void errorlog_gpio_sci_pad_reset(ErrorlogP2sbState *s, bool narrow)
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

GpioReg errorlog_gpio_decode(ErrorlogP2sbState *s, uint8_t port,
                             uint16_t offset, GpioGroup **group, unsigned *pad)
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

/*
 * The GPE a pad signals: the routing register's three 4-bit fields name the
 * groups whose pads have GPEs of their own (32 k + pad), every other group
 * shares GPE 111.
 */
static unsigned gpe_of(ErrorlogP2sbState *s, unsigned group, unsigned pad)
{
    uint32_t routing = errorlog_pmc_gpe_routing(pci_get_bus(PCI_DEVICE(s)));
    unsigned k;

    for (k = 0; k < 3; k++) {
        if (((routing >> (4 * k)) & 0xF) == group) {
            return 32 * k + pad;
        }
    }
    return 111;
}

/* Asserts in ICH9's GPE0 block the GPEs whose pad status and enable are set. */
void errorlog_gpio_update_gpes(ErrorlogP2sbState *s)
{
    ICH9LPCState *lpc = errorlog_lpc_bridge();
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

uint32_t errorlog_gpio_read(GpioGroup *g, GpioReg reg, unsigned n)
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
void errorlog_gpio_write(ErrorlogP2sbState *s, GpioGroup *g, GpioReg reg,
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
    errorlog_gpio_update_gpes(s);
}
