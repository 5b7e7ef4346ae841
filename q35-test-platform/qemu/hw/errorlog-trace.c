/*
 * The access trace of the ErrorLogSmm q35 test platform: with a chardev in
 * the p2sb's "trace" property, every access made in SMM to the platform's
 * registers (and to ICH9's TCO block and ports 0x70 and 0x74) is written
 * there, one line each, in the text form of errlog-sim's --trace.
 *
 * Copyright (c) the ErrorLogSmm authors.
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include "qemu/osdep.h"
#include "hw/pci/pci.h"
#include "hw/pci/pcie_host.h"
#include "chardev/char-fe.h"
#include "hw/i386/ich9.h"
#include "cpu.h"
#include "hw/errorlog/errorlog-pch.h"
#include "hw/errorlog/errorlog-internal.h"

static bool in_smm(void)
{
    return current_cpu && (X86_CPU(current_cpu)->env.hflags & HF_SMM_MASK) != 0;
}

void errorlog_trace_access(bool mmio, bool write, unsigned bits,
                           uint64_t address, uint64_t value)
{
    char addr_text[24], value_text[24];
    g_autofree char *line = NULL;

    if (!errorlog_p2sb ||
        !qemu_chr_fe_backend_connected(&errorlog_p2sb->trace) || !in_smm()) {
        return;
    }
    snprintf(addr_text, sizeof addr_text, "0x%" PRIx64, address);
    snprintf(value_text, sizeof value_text, "0x%" PRIx64, value);
    line = g_strdup_printf("%-4s %-5s %2u %-10s %s %-10s\n",
                           mmio ? "mmio" : "io", write ? "write" : "read", bits,
                           addr_text, write ? "<-" : "->", value_text);
    qemu_chr_fe_write_all(&errorlog_p2sb->trace, (const uint8_t *)line,
                          strlen(line));
}

/*
 * A configuration access as it arrives through the PCI Express window, at the
 * address the firmware gave the window (q35's PCIEXBAR, which the host bridge
 * keeps as the MMCONFIG base; OVMF's own choice is 0xB0000000).
 */
void errorlog_trace_config(PCIDevice *d, bool write, uint32_t reg, int len,
                           uint32_t value)
{
    Object *host = object_resolve_path_type("", TYPE_PCIE_HOST_BRIDGE, NULL);
    uint64_t base = host ? PCIE_HOST_BRIDGE(host)->base_addr : 0;
    uint64_t address = base + ((uint64_t)pci_dev_bus_num(d) << 20) +
                       ((uint64_t)d->devfn << 12) + reg;

    errorlog_trace_access(true, write, len * 8, address, value);
}

void errorlog_trace_tco(uint64_t offset, unsigned size, uint64_t value,
                        bool write)
{
    ICH9LPCState *lpc = errorlog_lpc_bridge();

    if (lpc) {
        errorlog_trace_access(false, write, size * 8,
                              lpc->pm.pm_io_base + ICH9_TCO_OFFSET + offset,
                              value);
    }
}

void errorlog_trace_io(uint16_t port, unsigned size, uint64_t value, bool write)
{
    errorlog_trace_access(false, write, size * 8, port, value);
}
