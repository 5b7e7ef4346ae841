/*
 * The chipset pieces of the ErrorLogSmm q35 test platform: what QEMU's ICH9
 * calls into.
 *
 * Copyright (c) the ErrorLogSmm authors.
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#ifndef HW_ERRORLOG_PCH_H
#define HW_ERRORLOG_PCH_H

/*
 * TCO1_CNT's NMI_NOW was set: an SMI when NMI2SMI_EN is set, else an NMI to
 * the processors unless the RTC index port's NMI-enable bit masks NMIs.
 */
void errorlog_tco_nmi_now(bool to_smi);

/* An access to the TCO block (offset from its base), for the access trace. */
void errorlog_trace_tco(uint64_t offset, unsigned size, uint64_t value,
                        bool write);

/* An access to an I/O port of another device (the RTC index port). */
void errorlog_trace_io(uint16_t port, unsigned size, uint64_t value,
                       bool write);

#endif
