/* The kernel's own reading of an APEI error source, run in user space: Linux
 * 6.1's ghes_probe (which checks the HEST entry's status address and block
 * length and then handles whatever the block already reports) with the
 * status-block checks, printing and handling of drivers/acpi/apei/ghes.c and
 * drivers/firmware/efi/cper.c behind it. The kernel files come from Debian's
 * linux-source-6.1 at build time. */
#ifndef ERRORLOG_LINUX_GHES_H
#define ERRORLOG_LINUX_GHES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A piece of physical memory the kernel may read and write: a status block,
 * or the 64-bit cell that holds its address. */
typedef struct {
  uint64_t address;
  uint8_t *bytes;
  size_t length;
} LinuxMemoryRegion;

typedef struct {
  int probe;         /* ghes_probe's result: 0, or a negative errno */
  int panicked;      /* the kernel would have panicked (a fatal block) */
  const char *panic; /* the panic message, when it did */
} LinuxGhesResult;

/* Probes one HEST error source structure (a Generic Hardware Error Source,
 * 64 bytes) over the memory given. Writes the kernel made (the
 * acknowledgement of a block) land in the regions' bytes. The log of what the
 * kernel printed is replaced. */
LinuxGhesResult LinuxGhesProbe(const uint8_t *source, size_t length,
                               const LinuxMemoryRegion *regions, size_t count);

/* Every line the kernel printed since the last probe, each as the log level
 * digit, a space and the text: "4 {1}[Hardware Error]: ...". */
const char *LinuxLog(void);

#ifdef __cplusplus
}
#endif

#endif
