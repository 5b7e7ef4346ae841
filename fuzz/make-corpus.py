#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora, fuzz/corpus/<target>/<case>, one file a
case it covers, in the input formats described at the top of each
fuzz/targets/*Case.cpp. Run it again after a format changes or a scenario it
takes in changes; the test suite replays every file through the checks.

  make-corpus.py            writes the corpora into fuzz/corpus
  make-corpus.py --check    writes nothing; lists every file of fuzz/corpus
                            that differs from what it would write, is missing
                            or is not its own, and exits 1 if there is one
"""
import argparse
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def u8(*v):
    return bytes(x & 0xFF for x in v)


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def u64(v):
    return struct.pack("<Q", v & 0xFFFFFFFFFFFFFFFF)


def guid(text):
    a, b, c, d, e = text.split("-")
    return (struct.pack("<IHH", int(a, 16), int(b, 16), int(c, 16)) +
            bytes.fromhex(d) + bytes.fromhex(e))


MEMORY = guid("A5BC1114-6F64-4EDE-B863-3E83ED7C83B1")
PCIE = guid("D995E954-BBC1-430F-AD91-B44DCB3C6F35")
PCI_DEVICE = guid("EB5E4685-CA66-4769-B6A2-26068B001326")

# --- decoder: the bytes are the block or the table -------------------------


def entry(section_type, section, severity=2, revision=0x201, fru_text=b"", valid=0):
    header = (section_type + u32(severity) + u16(revision) + u8(valid, 1) +
              u32(len(section)) + bytes(16) + fru_text.ljust(20, b"\0")[:20])
    return header + section


def block(entries, status=None, severity=2, raw_offset=0, raw_length=0, length=None, pad=0):
    data = b"".join(entries)
    if status is None:
        status = 0x2 | (len(entries) << 4)
    out = (u32(status) + u32(raw_offset) + u32(raw_length) +
           u32(len(data) if length is None else length) + u32(severity) + data)
    return out + bytes(pad)


def memory_section(long_form=True):
    s = (u64(0x9) + u64(0x400) + u64(0x123456789) + u64(0) + u16(1) + u16(0) +
         u16(0x1A5) + u16(5) + u16(2) + u16(0x1234) + u16(0x56) + u16(0) +
         u64(0) * 3 + u8(3, 0) + u16(0xA5) + u16(0xCA) + u16(0xDD))
    return s if long_form else s[:77]


def pcie_section():
    s = bytearray(208)
    struct.pack_into("<QII", s, 0, 0xEF, 4, 0x110)
    struct.pack_into("<HHHH", s, 16, 0x0406, 0x0010, 0x8086, 0x1533)
    s[28:31] = bytes([0x00, 0x02, 0])
    s[52] = 0x10
    return bytes(s)


def pci_device_section():
    s = bytearray(40)
    struct.pack_into("<QQHH", s, 0, 0xE, 0, 0x8086, 0x1533)
    return bytes(s)


def hest(sources, checksum_ok=True, count=None, cut=None):
    body = b"".join(sources)
    table = bytearray(b"HEST" + u32(40 + len(body)) + u8(1, 0) + b"ERRLOG" + b"ERRLOGSM" +
                      u32(1) + b"ESIM" + u32(1) + u32(len(sources) if count is None else count) +
                      body)
    if checksum_ok:
        table[9] = (-sum(table)) & 0xFF
    return bytes(table[:cut] if cut else table)


def generic_source(source_id, notification):
    return (u16(9) + u16(source_id) + u16(0xFFFF) + u8(0, 1) + u32(1) + u32(1) + u32(0x1000) +
            u8(0, 64, 0, 4) + u64(0x10000000 + 0x2000 * source_id) +
            u8(notification, 28) + u16(0) + u32(0) * 6 + u32(0x1000))


def decoder():
    mem = entry(MEMORY, memory_section(), fru_text=b"Slot 07", valid=2)
    return {
        "empty": b"",
        "header-only": block([]),
        "memory-entry": block([mem]),
        "memory-entry-short-form": block([entry(MEMORY, memory_section(False))]),
        "pcie-entry": block([entry(PCIE, pcie_section())], pad=64),
        "pci-device-entry": block([entry(PCI_DEVICE, pci_device_section())]),
        "three-entries": block([mem, entry(PCIE, pcie_section(), severity=1),
                                entry(PCI_DEVICE, pci_device_section())], status=0x3B),
        "data-length-past-end": block([mem], length=0xFFFFFFF0),
        "section-length-past-end": block([mem[:24] + u32(0x7FFFFFFF) + mem[28:]]),
        "entry-count-mismatch": block([mem], status=0x2 | (5 << 4)),
        "raw-data-outside": block([mem], raw_offset=0xFFFFFFFF, raw_length=16),
        "timestamp-header": block([entry(MEMORY, memory_section(), revision=0x300, valid=4)
                                   + u64(0x2024121512304500)]),
        "unknown-section": block([entry(guid("12345678-1234-1234-1234-123456789ABC"),
                                        bytes(range(32)))]),
        "fru-text-not-printable": block([entry(MEMORY, memory_section(), valid=2,
                                               fru_text=bytes([0x80, 0x01, 0xFF, 0x41]))]),
        "hest-two-sources": hest([generic_source(0, 3), generic_source(1, 4)]),
        "hest-bad-checksum": hest([generic_source(0, 3)], checksum_ok=False),
        "hest-truncated-source": hest([generic_source(0, 3)], cut=60),
        "hest-count-too-large": hest([generic_source(0, 3)], count=1000),
    }

# --- block-cell --------------------------------------------------------------
# Type picks: index into the case's table (0 3 16 17 24 25 26 40 41 42 44 45 47 ...).
T = {0: 0, 3: 1, 16: 2, 17: 3, 24: 4, 25: 5, 26: 6, 40: 7, 41: 8, 42: 9, 44: 10, 45: 11, 47: 12}


def memory_record(form=0):
    record = (u64(0) + u16(0x201) + u8(3, 0) + u16(1) + u16(0) + u16(1) + u16(0) + u16(2) +
              u16(0) + u16(5) + u16(0x1A5) + u16(0x1234) + u16(0x56) + u16(0) +
              u64(0x123456789) + u16(0xCA) + u16(0xDD))
    return u8(form) + record


LOCATION = u8(0, 0, 2, 0, 0)  # form 0: segment 0, bus 2, device 0, function 0


def cmd_memory(type_code, form=0):
    return u8(3, T[type_code]) + (u8(7) if form == 7 else memory_record(form))


def cmd_pci(op, type_code, location=LOCATION, value=None):
    out = u8(op, T[type_code]) + location
    return out + (u32(0xC0FFEE if value is None else value) if op == 6 else b"")


def cmd_cell(uncorrected, place, parameter):
    return u8(0, 1 if uncorrected else 0, place) + u64(parameter)


def cmd_field(uncorrected, field, value):
    return u8(1, 1 if uncorrected else 0, field) + u32(value)


EVERY_MEMBER = (cmd_memory(3) + cmd_memory(17, 1) + cmd_pci(4, 24) + cmd_pci(5, 41) +
                cmd_pci(6, 44) + u8(9) + u8(8, 1) + u8(7))
LOGS = cmd_memory(3) + cmd_pci(4, 24) + cmd_memory(17) + cmd_pci(5, 41) + u8(8, 0) + u8(8, 1)


def start(layout=0, registry=0, flags=0, fill_corrected=b"\0", fill_uncorrected=b"\0"):
    return u8(layout, registry, flags) + fill_corrected + fill_uncorrected


def block_cell():
    return {
        "every-member": start() + EVERY_MEMBER,
        "cell-into-smram": start() + cmd_cell(False, 4, 0x4000) + cmd_cell(True, 4, 0) + LOGS +
        u8(7),
        "cell-straddles-smram-start": start() + cmd_cell(False, 5, 2) + LOGS,
        "cell-ends-on-last-smram-byte": start(layout=1) + cmd_cell(False, 5, 2 | (1 << 32)) + LOGS,
        "cell-right-behind-smram": start(layout=1) + cmd_cell(False, 5, 1 | (1 << 32)) + LOGS,
        "cell-right-before-smram": start(layout=1) + cmd_cell(True, 5, 0 | (1 << 32)) + LOGS,
        "cell-touches-smram-at-odd-bounds": start(layout=4) + cmd_cell(False, 5, 3 | (1 << 32)) +
        LOGS + cmd_cell(True, 5, 2 | (1 << 32)) + LOGS,
        "cell-wraps-address-space": start() + cmd_cell(False, 6, 100) + cmd_cell(True, 6, 0) +
        LOGS + u8(7),
        "cell-over-itself": start() + cmd_cell(False, 9, 8) + LOGS + u8(7),
        "cell-over-other-cell": start() + cmd_cell(False, 1, 0) + cmd_cell(True, 8, 0x10002000 - 0x10) +
        LOGS + u8(7),
        "both-cells-one-block": start() + cmd_cell(False, 1, 0) + LOGS + u8(7),
        "cell-unaligned-in-ram": start() + cmd_cell(False, 3, 0x123457) + LOGS + u8(7),
        "cell-next-to-smram-page": start(layout=2) + cmd_cell(True, 8, 0x10003001) + LOGS,
        "cell-empty": start() + cmd_cell(False, 7, 0) + LOGS + u8(7),
        "data-length-huge": start() + cmd_field(False, 3, 0xFFFFFFF0) +
        cmd_field(True, 3, 0xFFFFFFFF) + LOGS,
        "data-length-one-short": start() + cmd_field(False, 3, 4096 - 20 - 64 - 208 + 1) +
        cmd_pci(4, 24) + cmd_field(False, 3, 4096 - 20 - 64 - 208) + cmd_pci(4, 24),
        "block-full-of-ones": start(fill_corrected=u8(3) + b"\xff" * 21,
                                    fill_uncorrected=u8(3) + b"\xff" * 21) + LOGS,
        "entry-count-wraps": start() + cmd_field(False, 0, 0x3FF2) + cmd_memory(3) +
        cmd_pci(4, 24),
        "too-many-smram-ranges": start(layout=3) + EVERY_MEMBER,
        "no-smram-map": start(flags=4) + EVERY_MEMBER,
        "gate-closed": start(flags=1) + EVERY_MEMBER + u8(10, 0) + EVERY_MEMBER,
        "cells-hold-no-block": start(registry=6) + EVERY_MEMBER,
        "no-cell-address": start(registry=7) + EVERY_MEMBER,
        "null-record-and-location": start() + cmd_memory(3, 7) + cmd_pci(4, 24, u8(7)) +
        cmd_pci(5, 40, u8(7)) + cmd_pci(6, 45, u8(7)),
        "location-out-of-range": start() + cmd_pci(4, 24, u8(6, 0, 0, 32, 0)) +
        cmd_pci(5, 40, u8(6, 0, 0, 0, 8)) + cmd_pci(6, 44, u8(6, 0, 0xFF, 0xFF, 0xFF)),
        "unknown-type-codes": start() + u8(4, 13) + LOCATION + u8(5, 14) + LOCATION +
        u8(6, 15) + LOCATION + u32(0) + u8(3, 0xFF) + u16(0x1234) + memory_record(),
        "memory-restart-after-acknowledge": start(flags=0) + cmd_memory(3) + cmd_pci(4, 24) +
        u8(9) + cmd_memory(3) + cmd_memory(16),
        # The write policy: memory-mapped I/O, the processor's reach, the
        # cells, firmware-reserved memory and the map itself.
        "cell-into-config-window": start() + cmd_cell(False, 10, 0xE000) +
        cmd_cell(True, 10, 0x1FFF000) + LOGS + u8(7),
        "cell-into-gpio-registers": start() + cmd_cell(False, 11, 0xAF0000) +
        cmd_cell(True, 11, 0x6E0000) + LOGS + u8(7),
        "cell-at-top-of-address-width": start() + cmd_cell(False, 12, 0) +
        cmd_cell(True, 12, 4095) + LOGS + u8(7) + cmd_cell(False, 12, 4096) + LOGS,
        "cell-beyond-narrow-address-width": start(flags=0x40) + cmd_cell(False, 12, 4096) +
        cmd_cell(True, 12, 4097) + LOGS + u8(7),
        "cell-beyond-widest-address-width": start(flags=0x80) + cmd_cell(False, 12, 4096) +
        cmd_cell(True, 12, 6000) + LOGS + u8(7),
        "cell-beyond-unreported-address-width": start(flags=0xC0) + cmd_cell(False, 12, 4096) +
        cmd_cell(True, 12, 0) + LOGS + u8(7),
        "cell-not-canonical": start(flags=0x80) + cmd_cell(False, 13, 0x5000) +
        cmd_cell(True, 13, 0x5001) + LOGS + u8(7),
        "cell-over-other-source-cell": start() + cmd_cell(False, 14, 0) +
        cmd_cell(True, 14, 8) + LOGS + u8(7) + cmd_cell(False, 14, 4095) + LOGS,
        "cell-in-conventional-ram": start() + cmd_cell(False, 2, 0x8000) +
        cmd_cell(True, 3, 0x4000123) + LOGS + u8(7),
        "cell-in-unbacked-reserved-memory": start(flags=0x20) + cmd_cell(False, 15, 0x1000) +
        cmd_cell(True, 15, 0x7000) + EVERY_MEMBER + LOGS,
        "cell-past-unbacked-reserved-memory": start(flags=0x20) + cmd_cell(False, 15, 0xF800) +
        cmd_cell(True, 15, 0xFFFF) + LOGS + u8(7),
        "cell-past-registry-reserved-memory": start() + cmd_cell(False, 3, 0x100000 - 2048) +
        cmd_cell(True, 3, 0x100000 - 8) + LOGS + u8(7),
        "cell-in-reserved-memory-beyond-width": start(flags=0x60) +
        cmd_cell(False, 15, (1 << 62) | 0x2000) + cmd_cell(True, 15, (1 << 62) | 0x8000) +
        LOGS + u8(7),
        "cell-in-reserved-memory-not-canonical": start(flags=0xA0) +
        cmd_cell(False, 15, (2 << 62) | 0x2000) + cmd_cell(True, 15, (2 << 62) | 0x8000) +
        LOGS + u8(7),
        # The lock: after it only the blocks the cells named then are written.
        "lock-then-cell-on-other-block": start() + LOGS + u8(12, 0) + cmd_cell(False, 1, 0) +
        cmd_cell(True, 0, 0) + LOGS + u8(7) + cmd_cell(False, 0, 0) + LOGS,
        "lock-then-cell-in-reserved-memory": start() + u8(12, 1) + cmd_cell(False, 3, 0x5000) +
        cmd_cell(True, 3, 0x80000) + LOGS + u8(7) + u8(12, 0),
        "lock-twice-cell-moved-between": start() + u8(12, 0) + cmd_cell(False, 3, 0x5000) +
        u8(12, 1) + LOGS + u8(7),
        "lock-then-cell-emptied": start() + u8(12, 1) + cmd_cell(False, 7, 0) + LOGS + u8(7),
        "lock-with-empty-cells": start(registry=6) + u8(12, 0) + cmd_cell(False, 3, 0x5000) +
        cmd_cell(True, 3, 0x6000) + LOGS + u8(7),
        "reserved-uncacheable-memory": start(registry=8) + cmd_cell(False, 3, 0x80000) +
        cmd_cell(True, 10, 0) + LOGS + u8(7),
        "hardware-windows-reported-write-back": start(registry=16) + cmd_cell(False, 10, 0xE000) +
        cmd_cell(True, 11, 0xAF0000) + LOGS + u8(7),
        # Each deadline alone, a hostile cell at the lock, and the chipset
        # bases moved by the OS around it (u8 12 with bit 2: bit 3 TCO, then
        # the place: 0 over SMRAM / 0x1800, 1 into RAM / a low bit, 2 back).
        "lock-at-exit-boot-services": start() + u8(12, 2) + cmd_cell(False, 3, 0x5000) + LOGS +
        u8(9),
        "lock-at-legacy-boot": start() + u8(12, 3) + cmd_cell(True, 1, 0) + LOGS + u8(9),
        "cell-moved-before-the-lock": start() + cmd_cell(False, 3, 0x5000) + u8(12, 0) + LOGS +
        u8(7) + cmd_cell(False, 0, 0) + LOGS + u8(7),
        "cell-over-other-cell-at-the-lock": start() + cmd_cell(False, 14, 0) + u8(12, 1) +
        LOGS + u8(7),
        "late-cell-at-the-lock": start(registry=6) + cmd_cell(False, 3, 0x5000) +
        cmd_cell(True, 10, 0) + u8(12, 2) + LOGS + u8(7),
        "pmc-base-over-smram-after-the-lock": start() + cmd_memory(3) + u8(12, 1) +
        u8(12, 4, 0) + u32(0) + u8(9) + u8(12, 4, 2) + u32(0) + u8(9),
        "pmc-base-in-ram-at-the-lock": start() + cmd_memory(3) + u8(12, 4, 1) + u32(0) +
        u8(12, 0) + u8(9) + u8(12, 4, 2) + u32(0) + u8(9),
        "tco-base-moved-after-the-lock": start() + cmd_memory(17) + u8(12, 0) +
        u8(12, 12, 0) + u32(0) + u8(9) + u8(12, 12, 1) + u32(0) + u8(9) + u8(12, 12, 2) +
        u32(0) + u8(9),
        "tco-base-moved-before-the-lock": start() + cmd_memory(17) + cmd_memory(3) +
        u8(12, 12, 0) + u32(0) + u8(12, 1) + u8(9) + u8(12, 12, 3) + u32(0x1820) + u8(9),
        "memory-map-unreadable": start(flags=0x08) + EVERY_MEMBER + LOGS,
        "memory-map-too-long": start(flags=0x10) + EVERY_MEMBER + LOGS,
    }

# --- config-space ------------------------------------------------------------


def config_call(member, type_code, form=0, raw=b"", value=0):
    return u8(member, T[type_code], form) + raw + u32(value)


ALL_CALLS = u8(2) + config_call(0, 24) + config_call(1, 40) + config_call(2, 44)


def config(space, flags=0, fill=0, location=(0, 2, 0, 0), changes=(), calls=ALL_CALLS):
    out = u8(*location) + u8(flags, fill, len(changes))
    for reg, value in changes:
        out += u16(reg) + u8(value)
    space = bytes(space)
    if fill == 0:
        space = space.rstrip(b"\0")  # the case fills the rest with the fill byte
    return out + calls + space


def header(vendor=0x8086, device=0x1533, cls=0x020000, status=0x0010, cap=0x40):
    s = bytearray(0x40)
    struct.pack_into("<HHHH", s, 0, vendor, device, 0x0406, status)
    struct.pack_into("<I", s, 8, (cls << 8) | 3)
    s[0x34] = cap
    return s


def space_with(chunks, size=0x1000):
    s = bytearray(size)
    for at, data in chunks:
        s[at:at + len(data)] = data
    return s


def pcie_cap(at, next_ptr=0):
    return (at, bytes([0x10, next_ptr, 0x42, 0x00]) + bytes(range(1, 57)))


def ext(at, cap_id, next_off, body=b""):
    return (at, u32(cap_id | (1 << 16) | (next_off << 20)) + body)


def config_space():
    endpoint = space_with([(0, header()), (0x40, bytes([0x01, 0x50, 0, 0])),
                           pcie_cap(0x50), ext(0x100, 3, 0x140, u64(0x1122334455667788)),
                           ext(0x140, 1, 0, bytes(range(4, 56)))])
    chain = space_with([(0, header())] + [ext(o, 0xB, o + 4) for o in range(0x100, 0xFFC, 4)] +
                       [ext(0xFFC, 0xB, 0)])
    std_chain = space_with([(0, header())] + [(o, bytes([0x05, o + 4 if o < 0xFC else 0]))
                                              for o in range(0x40, 0x100, 4)])
    return {
        "all-ones-config": config(b"", fill=0xFF),
        "all-zero-config": config(b""),
        "absent-function": config(b"", flags=1),
        "endpoint-with-pcie-and-aer": config(endpoint),
        "loop-in-capability-list": config(space_with([(0, header()),
                                                      (0x40, bytes([0x01, 0x48])),
                                                      (0x48, bytes([0x05, 0x40]))])),
        "capability-points-to-itself": config(space_with([(0, header(cap=0x80)),
                                                          (0x80, bytes([0x05, 0x80]))])),
        "loop-in-extended-list": config(space_with([(0, header()), pcie_cap(0x40),
                                                    ext(0x100, 0xB, 0x200), ext(0x200, 3, 0x100)])),
        "extended-list-points-to-itself": config(space_with([(0, header()), pcie_cap(0x40),
                                                             ext(0x100, 0xB, 0x100)])),
        "longest-standard-list": config(std_chain),
        "longest-extended-list": config(chain),
        "capability-at-end-of-standard-space": config(space_with([(0, header(cap=0xFC)),
                                                                  (0xFC, bytes([0x10, 0]))])),
        "aer-at-end-of-space": config(space_with([(0, header()), pcie_cap(0x40),
                                                  ext(0x100, 0xB, 0xFC8), ext(0xFC8, 1, 0)])),
        "aer-one-dword-past-end": config(space_with([(0, header()), pcie_cap(0x40),
                                                     ext(0x100, 0xB, 0xFCC), ext(0xFCC, 1, 0)])),
        "aer-past-end-of-space": config(space_with([(0, header()), pcie_cap(0x40),
                                                    ext(0x100, 0xB, 0xFFC), ext(0xFFC, 1, 0)])),
        "extended-next-unaligned": config(space_with([(0, header()), pcie_cap(0x40),
                                                      ext(0x100, 0xB, 0xFFD)])),
        "extended-next-into-header": config(space_with([(0, header()), pcie_cap(0x40),
                                                        ext(0x100, 0xB, 0x04)])),
        "pointer-into-header": config(space_with([(0, header(cap=0x3C))])),
        "no-capability-list": config(space_with([(0, header(status=0)), pcie_cap(0x40)])),
        "bridge-with-capabilities": config(endpoint, flags=2),
        "subtractive-bridge": config(space_with([(0, header(cls=0x060401))]), flags=2),
        "changing-capability-pointer": config(endpoint, flags=4,
                                              changes=[(0x34, 0x50), (0x51, 0x40), (0x34, 0xFC),
                                                       (0x102, 0x10), (0x143, 0x14)]),
        "changing-extended-list": config(chain, flags=4,
                                         changes=[(0x103 + 4 * i, 0x10) for i in range(16)]),
        "neighbours-hold-capabilities": config(endpoint, flags=8, location=(0, 0, 31, 7)),
        "chipset-function-logged": config(endpoint, location=(0, 0, 31, 1)),
        "last-function-of-window": config(endpoint, location=(0xFF, 0xFF, 31, 7)),
        "invalid-and-null-locations": config(endpoint, calls=u8(3) +
                                             config_call(0, 25, 6, u8(0, 0, 32, 0)) +
                                             config_call(1, 41, 6, u8(0, 0, 0, 8)) +
                                             config_call(2, 47, 7) +
                                             config_call(0, 26, 6, u8(0, 0xFF, 0xFF, 0xFF))),
        "gate-closed": config(endpoint, flags=16),
    }

# --- chipset -------------------------------------------------------------------


def chip(lpc=0, flags=0, registers=(), rounds=b""):
    out = u8(lpc, flags, len(registers))
    for which, value in registers:
        out += u8(which) + u32(value)
    return out + rounds


# Register numbers of the chipset case.
DW0, DW1, OWN, GPE_STS, GPE_EN, LOCK, LOCK_TX, LATENCY, INPUT = range(9)
PMC_ABSENT, PMC_BASE, ROUTING, HIDDEN, BUSY, COMPLETION, RESPONSE = range(9, 16)
TCO_BASE, TCO_STATUS, TCO_CONTROL, RTC = range(16, 20)
AGAIN = u8(0)


def chipset():
    return {
        "reset-state": chip(rounds=AGAIN),
        "corrected-only": chip(flags=1),
        "uncorrected-only": chip(flags=2),
        "gate-closed": chip(flags=4),
        "narrow-series": chip(lpc=1, rounds=AGAIN),
        "unlisted-chipset": chip(lpc=2, rounds=AGAIN),
        "lpc-bridge-hidden": u8(3) + u16(0xFFFF) + u8(0, 0) + AGAIN,
        "sideband-bridge-hidden": chip(registers=[(LOCK, 1 << 12), (HIDDEN, 1)]),
        "sideband-busy-before-message": chip(registers=[(LOCK, 1 << 12), (BUSY, 255)]),
        "sideband-slow-completion": chip(registers=[(LOCK, 1 << 12), (LOCK_TX, 1 << 12),
                                                    (COMPLETION, 255)]),
        "sideband-error-response": chip(registers=[(LOCK_TX, 1 << 12), (RESPONSE, 3)]),
        "both-locks-set": chip(registers=[(LOCK, 0xFFFFFFFF), (LOCK_TX, 0x00801000)]),
        "gpe-never-shows": chip(registers=[(LATENCY, 0xFF)]),
        "gpe-shows-late": chip(registers=[(LATENCY, 18)]),
        "pmc-absent": chip(registers=[(PMC_ABSENT, 1)]),
        "pmc-base-elsewhere": chip(registers=[(PMC_BASE, 0xE0000000)]),
        "pmc-base-zero": chip(registers=[(PMC_BASE, 0)]),
        "routing-names-sci-group": chip(registers=[(ROUTING, 0x00000320)]),
        "routing-all-ones": chip(registers=[(ROUTING, 0xFFFFFFFF)]),
        "tco-base-moved": chip(registers=[(TCO_BASE, 0x0060)]),
        "tco-base-all-ones": chip(registers=[(TCO_BASE, 0xFFFF)]),
        "tco-base-zero": chip(registers=[(TCO_BASE, 0x0000)]),
        "tco-base-low-bits-only": chip(registers=[(TCO_BASE, 0x001F)]),
        "serr-latched": chip(registers=[(TCO_STATUS, 0x10001), (TCO_CONTROL, 0x100)]),
        "nmi-masked": chip(registers=[(RTC, 0x8D), (TCO_CONTROL, 0x03)]),
        "pad-all-ones": chip(registers=[(DW0, 0xFFFFFFFF), (DW1, 0xFFFFFFFF), (OWN, 0xFFFFFFFF),
                                        (GPE_STS, 0xFFFFFFFF), (GPE_EN, 0xFFFFFFFF)]),
        "pad-all-zero": chip(registers=[(DW0, 0), (DW1, 0), (OWN, 0), (GPE_STS, 0), (GPE_EN, 0)]),
        "registers-change-between-calls": chip(
            registers=[(LOCK, 1 << 12)],
            rounds=AGAIN + u8(1, HIDDEN) + u32(1) + AGAIN + u8(1, BUSY) + u32(40) + AGAIN +
            u8(2) + AGAIN + u8(3, T[17]) + AGAIN),
    }


# --- scenario: the text of an errlog-sim script --------------------------------


def scenario():
    root = os.path.dirname(HERE)
    cases = {}
    # Every script the project ships or tests with.
    for directory in ("scenarios", "tests/tools/adversarial", "tests/tools/hardware",
                      "tests/tools/scenarios"):
        full = os.path.join(root, directory)
        for name in sorted(os.listdir(full)):
            if name.endswith(".txt"):
                with open(os.path.join(full, name), "rb") as f:
                    cases[directory.split("/")[-1] + "-" + name[:-4]] = f.read()
    # What a careless or hostile script does.
    cases["control-bytes-in-words"] = b"chipset wide\x1b[2J\x07\nload\r\npoke mem 0x10000000\x00 32 1\n"
    cases["offsets-near-the-top"] = (
        b"load\nswsmi LOGGING_ENABLE_SW_SMI\n"
        b"poke block corrected 0xFFFFFFFFFFFFFFFC 32 1\n"
        b"expect block corrected 0xFFFFFFFFFFFFFFFC 32 1\n"
        b"poke cfg 0000:00:1c.0 0xFFFFFFFFFFFFFFFC 32 1\n"
        b"poke pcr 0xAF 0xFFFFFFFFFFFFFFFC 32 1\n"
        b"poke mem 0xFFFFFFFFFFFFFFFC 32 1\n")
    cases["cells-outside-memory"] = (
        b"load\nswsmi LOGGING_ENABLE_SW_SMI\n"
        b"cell corrected 0x4000\ncall LogMemoryError 3\ncall ClearAllErrors\n"
        b"cell uncorrected PRIVATE_CONFIG_BASE+0xAF0000\ncall LogMemoryError 1\ncall ClearErrorBlock 1\n"
        b"cell corrected PCIE_CONFIG_BASE\ncall LogPcieError 24 0000:00:1c.0\n"
        b"cell corrected 0xFFFF800000000000\ncall ClearErrorBlock 0\n"
        b"cell uncorrected 0x8000000000\ncall NotifyOs\n"
        b"dump corrected\ndump uncorrected\nexpect block corrected 0 32 0\n")
    cases["block-over-both-cells"] = (
        b"load\nswsmi LOGGING_ENABLE_SW_SMI\ncell corrected 0x10000000\ncell uncorrected 0x10000000\n"
        b"call LogMemoryError 3\ncall ClearAllErrors\ncall NotifyOs\n")
    return cases


def corpora():
    """Every target's seeds: {target: {case: bytes}}."""
    return {"decoder": decoder(), "block-cell": block_cell(), "config-space": config_space(),
            "chipset": chipset(), "scenario": scenario()}


def differences(root, wanted):
    """What lies in root otherwise than wanted: one line a file."""
    out = []
    for target, cases in wanted.items():
        directory = os.path.join(root, target)
        present = set(os.listdir(directory)) if os.path.isdir(directory) else set()
        for name, data in sorted(cases.items()):
            path = os.path.join(directory, name)
            if name not in present:
                out.append(f"{target}/{name}: missing")
                continue
            with open(path, "rb") as f:
                if f.read() != data:
                    out.append(f"{target}/{name}: differs from what make-corpus.py writes")
        for name in sorted(present - set(cases)):
            out.append(f"{target}/{name}: not written by make-corpus.py")
    return out


def main():
    parser = argparse.ArgumentParser(description="Writes or checks the fuzzers' seed corpora.")
    parser.add_argument("--check", action="store_true",
                        help="compare fuzz/corpus with what would be written; write nothing")
    args = parser.parse_args()
    root = os.path.join(HERE, "corpus")
    wanted = corpora()
    if args.check:
        found = differences(root, wanted)
        for line in found:
            print(f"fuzz/corpus/{line}", file=sys.stderr)
        if found:
            print("run fuzz/make-corpus.py to bring the corpus up to date", file=sys.stderr)
            return 1
        print(f"fuzz/corpus: {sum(len(c) for c in wanted.values())} seeds, all as "
              "make-corpus.py writes them")
        return 0
    for target, cases in wanted.items():
        directory = os.path.join(root, target)
        os.makedirs(directory, exist_ok=True)
        for name, data in cases.items():
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)
        print(f"{target}: {len(cases)} seeds", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
