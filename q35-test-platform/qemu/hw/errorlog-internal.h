/*
 * What the files of the ErrorLogSmm q35 test platform share: the sideband
 * bridge's state with its GPIO communities, and the calls one file makes into
 * another (the access trace, the GPIO's GPE logic, the PMC's GPE routing).
 *
 * Copyright (c) the ErrorLogSmm authors.
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#ifndef HW_ERRORLOG_INTERNAL_H
#define HW_ERRORLOG_INTERNAL_H

#include "hw/pci/pci.h"
#include "chardev/char-fe.h"
#include "hw/i386/ich9.h"

#define ICH9_TCO_OFFSET 0x60 /* from PMBASE */
#define RTC_INDEX_READBACK 0x74

/* The board's SCI pad unless the sci-pad property names another. */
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

/* The one sideband bridge, once realized (it owns the trace's chardev). */
extern ErrorlogP2sbState *errorlog_p2sb;

static inline ICH9LPCState *errorlog_lpc_bridge(void)
{
    Object *lpc = object_resolve_path_type("", TYPE_ICH9_LPC_DEVICE, NULL);

    return lpc ? ICH9_LPC_DEVICE(lpc) : NULL;
}

/* errorlog-trace.c: an access made in SMM, and a configuration access. */
void errorlog_trace_access(bool mmio, bool write, unsigned bits,
                           uint64_t address, uint64_t value);
void errorlog_trace_config(PCIDevice *d, bool write, uint32_t reg, int len,
                           uint32_t value);

/* errorlog-nmi.c: port 0x74, the RTC index port's read-back. */
extern const MemoryRegionOps errorlog_rtc_readback_ops;

/* errorlog-gpio.c: the communities' registers and their GPEs. */
void errorlog_gpio_build_layout(ErrorlogP2sbState *s, bool narrow);
void errorlog_gpio_sci_pad_reset(ErrorlogP2sbState *s, bool narrow);
GpioReg errorlog_gpio_decode(ErrorlogP2sbState *s, uint8_t port,
                             uint16_t offset, GpioGroup **group, unsigned *pad);
uint32_t errorlog_gpio_read(GpioGroup *g, GpioReg reg, unsigned n);
void errorlog_gpio_write(ErrorlogP2sbState *s, GpioGroup *g, GpioReg reg,
                         unsigned n, uint32_t value, bool sideband);
void errorlog_gpio_update_gpes(ErrorlogP2sbState *s);

/* errorlog-pmc.c: the GPE routing register of the PMC at 0:31.2 on bus. */
uint32_t errorlog_pmc_gpe_routing(PCIBus *bus);

#endif
