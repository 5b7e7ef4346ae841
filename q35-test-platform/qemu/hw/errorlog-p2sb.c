/*
 * errorlog-p2sb, PCI function 0:31.1 of the ErrorLogSmm q35 test platform:
 * the sideband bridge (hide control 0xE1 and the message registers
 * 0xD0-0xDC), owner of the chipset's private register space at 0xFD000000
 * (16 MiB) with the TCO base register (port 0xEF, offset 0x2778, naming
 * ICH9's TCO block) and the GPIO communities of the chosen series
 * (errorlog-gpio.c); it also gives the LPC bridge 0:31.0 the series' device
 * id, decodes port 0x74 (errorlog-nmi.c) and owns the access trace's chardev
 * (errorlog-trace.c).
 *
 * The registers behave as the project's simulator models them (sim/hw/ in
 * the ErrorLogSmm sources: GpioCommunity, SidebandBridge, PowerManagement,
 * Tco); tests/image/ replays the same access sequences on both and compares
 * every value read.
 *
 * Copyright (c) the ErrorLogSmm authors.
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include "qemu/osdep.h"
#include "qapi/error.h"
#include "qemu/module.h"
#include "hw/pci/pci.h"
#include "hw/qdev-properties.h"
#include "hw/qdev-properties-system.h"
#include "chardev/char-fe.h"
#include "exec/address-spaces.h"
#include "hw/i386/ich9.h"
#include "hw/errorlog/errorlog-internal.h"

#define PRIVATE_BASE 0xFD000000ULL
#define PRIVATE_SIZE 0x1000000ULL
#define TCO_BASE_PORT 0xEF
#define TCO_BASE_OFFSET 0x2778
#define TCO_BASE_MASK 0xFFE0
#define TCO_BASE_LOCK 0x0001 /* once set, the register takes no write */
#define TCO_BLOCK_SIZE 0x20

#define WIDE_LPC_ID 0xA143
#define NARROW_LPC_ID 0x9D48

ErrorlogP2sbState *errorlog_p2sb;

/* --- The private register space ------------------------------------------ */

static uint16_t tco_base_register(void)
{
    ICH9LPCState *lpc = errorlog_lpc_bridge();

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

    errorlog_trace_access(false, false, size * 8,
                          (s->tco_base & TCO_BASE_MASK) + addr, value);
    return value;
}

static void tco_moved_write(void *opaque, hwaddr addr, uint64_t value,
                            unsigned size)
{
    ErrorlogP2sbState *s = opaque;

    errorlog_trace_access(false, true, size * 8,
                          (s->tco_base & TCO_BASE_MASK) + addr, value);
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
    } else if ((reg = errorlog_gpio_decode(s, port, offset & ~3, &g, &n)) !=
               REG_NONE) {
        /* GPIO registers take aligned 32-bit accesses alone. */
        value = size == 4 && !(offset & 3) ? errorlog_gpio_read(g, reg, n)
                                           : MAKE_64BIT_MASK(0, size * 8);
    }
    errorlog_trace_access(true, false, size * 8, PRIVATE_BASE + addr, value);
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

    errorlog_trace_access(true, true, size * 8, PRIVATE_BASE + addr, value);
    reg = errorlog_gpio_decode(s, port, offset & ~3, &g, &n);
    if (reg != REG_NONE && size == 4 && !(offset & 3)) {
        errorlog_gpio_write(s, g, reg, n, value, false);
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
        (reg = errorlog_gpio_decode(s, s->message.port, s->message.offset & ~3,
                                    &g, &n)) != REG_NONE) {
        errorlog_gpio_write(s, g, reg, n, s->message.data, true);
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
    errorlog_trace_config(d, false, reg, len, value);
    return value;
}

static void p2sb_config_write(PCIDevice *d, uint32_t reg, uint32_t value,
                              int len)
{
    ErrorlogP2sbState *s = ERRORLOG_P2SB(d);
    bool start = false;
    uint32_t address;
    int i;

    errorlog_trace_config(d, true, reg, len, value);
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
    ICH9LPCState *lpc = errorlog_lpc_bridge();
    bool narrow;

    if (errorlog_p2sb) {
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
    errorlog_gpio_build_layout(s, narrow);
    /* The board's SCI pad (a property: the board wires it), group 0 pad 12 by
     * default. */
    if (((s->sci_pad >> 16) & 0xFF) >= s->group_count ||
        (s->sci_pad & 0xFFFF) >= MAX_PADS) {
        error_setg(errp, "sci-pad 0x%x names no pad of the series", s->sci_pad);
        return;
    }
    errorlog_gpio_sci_pad_reset(s, narrow);

    memory_region_init_io(&s->private_space, OBJECT(s), &private_ops, s,
                          "errorlog-private-space", PRIVATE_SIZE);
    memory_region_add_subregion_overlap(get_system_memory(), PRIVATE_BASE,
                                        &s->private_space, 1);
    memory_region_init_io(&s->rtc_readback, OBJECT(s),
                          &errorlog_rtc_readback_ops, s,
                          "errorlog-rtc-index-readback", 1);
    memory_region_add_subregion(get_system_io(), RTC_INDEX_READBACK,
                                &s->rtc_readback);
    memory_region_init_io(&s->tco_moved, OBJECT(s), &tco_moved_ops, s,
                          "errorlog-tco-moved", TCO_BLOCK_SIZE);
    errorlog_p2sb = s;
}

static void p2sb_exit(PCIDevice *d)
{
    ErrorlogP2sbState *s = ERRORLOG_P2SB(d);

    memory_region_del_subregion(get_system_memory(), &s->private_space);
    memory_region_del_subregion(get_system_io(), &s->rtc_readback);
    if (s->tco_moved_mapped) {
        memory_region_del_subregion(get_system_io(), &s->tco_moved);
    }
    errorlog_p2sb = NULL;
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

static const TypeInfo errorlog_p2sb_types[] = {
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
};

DEFINE_TYPES(errorlog_p2sb_types)
