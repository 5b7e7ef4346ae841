/*
 * errorlog-pmc, PCI function 0:31.2 of the ErrorLogSmm q35 test platform
 * (q35 with sata=off): the power-management controller, its memory base in
 * register 0x48 and behind it the GPE routing register at + 0x120, which
 * names the GPIO groups whose pads signal GPEs of their own
 * (errorlog-gpio.c).
 *
 * Copyright (c) the ErrorLogSmm authors.
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include "qemu/osdep.h"
#include "qemu/module.h"
#include "hw/pci/pci.h"
#include "exec/address-spaces.h"
#include "hw/errorlog/errorlog-internal.h"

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
    /* True exactly while the block is a subregion of system memory. pmc_decode and pmc_exit look
       here before they delete it, since QEMU asserts when a region is removed from a container it
       is not in. */
    bool mapped;
    /* Backing store of the whole block, kept little-endian whatever the host is. Registers have no
       behaviour of their own here: they read back what was last written. */
    uint8_t bytes[PMC_BLOCK_SIZE];
};

static uint64_t pmc_block_read(void *opaque, hwaddr addr, unsigned size)
{
    ErrorlogPmcState *s = opaque;
    uint64_t value = ldn_le_p(s->bytes + addr, size);

    /* The handler gets only the offset into the block, so the traced address is rebuilt from
       register 0x48: with the reset base, offset 0x120 is traced as 0xFE000120. */
    errorlog_trace_access(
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

    errorlog_trace_access(
        true, true, size * 8,
        (pci_get_long(PCI_DEVICE(s)->config + PMC_BASE_REG) & 0xFFFF0000u) +
            addr,
        value);
    /* Stored before the GPEs are updated, so that errorlog_pmc_gpe_routing already returns the new
       routing. */
    stn_le_p(s->bytes + addr, size, value);
    /* Skipped while there is no p2sb device. The update follows a write at any offset, not just at
       0x120. */
    if (errorlog_p2sb) {
        errorlog_gpio_update_gpes(
            errorlog_p2sb); /* the routing may have changed */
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
    /* All 32 bits of the register are writable, but only the upper 16 place the block: 0xFD001234
       puts it at 0xFD000000, and 0x00001234 counts as base 0. */
    uint32_t base =
        pci_get_long(PCI_DEVICE(s)->config + PMC_BASE_REG) & 0xFFFF0000u;

    /* The old mapping goes first, as a region can sit in a container only once. */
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

    errorlog_trace_config(d, false, reg, len, value);
    return value;
}

static void pmc_config_write(PCIDevice *d, uint32_t reg, uint32_t value,
                             int len)
{
    errorlog_trace_config(d, true, reg, len, value);
    pci_default_write_config(d, reg, value, len);
    /* Overlap test on bytes: one byte written at 0x4B remaps the block (0x4B < 0x4C and 0x4C >
       0x48), a long at 0x44 does not (0x48 > 0x48 fails). It comes after the default write because
       pmc_decode reads the base back from configuration space. */
    if (reg < PMC_BASE_REG + 4 && reg + len > PMC_BASE_REG) {
        pmc_decode(ERRORLOG_PMC(d));
    }
}

static void pmc_realize(PCIDevice *d, Error **errp)
{
    ErrorlogPmcState *s = ERRORLOG_PMC(d);

    pci_set_long(d->config + PMC_BASE_REG, PMC_BASE_RESET);
    /* Without this mask pci_default_write_config would drop the firmware's writes to the base. */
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

/* Looks the controller up at 0:31.2 and checks its type, so another device in that slot, or none,
   yields 0. The value is taken from the block's bytes directly and therefore leaves no line in the
   access trace. */
uint32_t errorlog_pmc_gpe_routing(PCIBus *bus)
{
    PCIDevice *d = pci_find_device(bus, 0, PCI_DEVFN(31, 2));
    Object *obj = d ? object_dynamic_cast(OBJECT(d), TYPE_ERRORLOG_PMC) : NULL;

    return obj ? ldl_le_p(ERRORLOG_PMC(obj)->bytes + PMC_GPE_ROUTING) : 0;
}

static const TypeInfo errorlog_pmc_types[] = {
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

DEFINE_TYPES(errorlog_pmc_types)
