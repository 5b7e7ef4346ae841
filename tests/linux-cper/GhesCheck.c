/* LinuxGhesProbe: the kernel's ghes_probe over the test's memory. The kernel
 * functions come in through the generated GhesSubset.c. */
#include "GhesSubset.c"

#include "LinuxGhes.h"

jmp_buf shim_panic_jump;
const char *shim_panic_message;

void shim_clear_log(void);
void shim_set_memory(const LinuxMemoryRegion *regions, size_t count);
void shim_write_back(void);
void shim_free_all(void);

LinuxGhesResult LinuxGhesProbe(const uint8_t *source, size_t length,
                               const LinuxMemoryRegion *regions, size_t count) {
  LinuxGhesResult result = {0, 0, NULL};
  shim_clear_log();
  /* The HEST entry as the kernel keeps it: a structure of its own type. */
  static struct acpi_hest_generic generic;
  memset(&generic, 0, sizeof generic);
  memcpy(&generic, source, length < sizeof generic ? length : sizeof generic);
  struct acpi_hest_generic *pointer = &generic;
  static struct platform_device device;
  memset(&device, 0, sizeof device);
  device.dev.platform_data = &pointer;

  /* Each probe stands for a fresh boot: no source is registered yet. */
  ghes_hed.next = &ghes_hed;
  ghes_hed.prev = &ghes_hed;

  shim_set_memory(regions, count);
  shim_panic_message = NULL;
  if (setjmp(shim_panic_jump) == 0) {
    result.probe = ghes_probe(&device);
  } else {
    result.panicked = 1;
    result.panic = shim_panic_message;
  }
  shim_write_back();
  shim_free_all();
  return result;
}
