/* The real-SMM test's attacker: a static program that the guest's init runs
 * as root, doing what a hostile operating system can do to the driver - it
 * rewrites a source's 64-bit cell in ACPI NVS through /dev/mem, moves the
 * chipset's base registers (a dword of the configuration window, a word of the
 * private register space) and raises the error injector's software SMI
 * through the APM ports.
 *
 * It takes its orders from the test harness on the host through a mailbox: a
 * page of its own memory, locked, whose physical address it prints on the
 * console. The harness sees the guest's RAM (a shared memory backend) and
 * writes an order into the page; the program carries it out, writes the
 * result back and acknowledges the order's sequence number. Between orders
 * the harness stops the machine and compares memory byte for byte, so the
 * program only ever acts on one order at a time and says each one on the
 * console ("errorlog-guest: ...").
 *
 * /dev/mem is mapped without O_SYNC: Linux refuses an uncached mapping of
 * ACPI NVS, which it maps write-back itself (the kernel needs iomem=relaxed).
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#define APM_CONTROL_PORT 0xB2
#define APM_STATUS_PORT 0xB3
#define ERROR_INJECT_SW_SMI 0xE0

/* The mailbox layout, shared with tests/image/RealSmmAttackTest.cpp. */
#define MAILBOX_MAGIC 0x584F424CU /* "LBOX" */
enum {
  ORDER_NONE = 0,
  ORDER_WRITE64 = 1,
  ORDER_READ64 = 2,
  ORDER_INJECT = 3,
  ORDER_QUIT = 4,
  ORDER_WRITE32 = 5,
  ORDER_WRITE16 = 6
};
struct mailbox {
  volatile uint32_t magic;
  volatile uint32_t sequence; /* written by the host last, after the order */
  volatile uint32_t order;
  volatile uint32_t acknowledged; /* the sequence carried out, written last */
  volatile uint64_t address;
  volatile uint64_t value;
  volatile uint64_t result;
};

static void say(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  printf("errorlog-guest: ");
  vprintf(format, arguments);
  printf("\n");
  fflush(stdout);
  va_end(arguments);
}

static uint64_t physical_address(const void *page) {
  int fd = open("/proc/self/pagemap", O_RDONLY);
  uint64_t entry = 0;
  if (fd < 0 || pread(fd, &entry, sizeof entry, ((uintptr_t)page / 4096) * 8) != sizeof entry) {
    return 0;
  }
  close(fd);
  /* Bit 63: present; bits 54:0: the page frame number (root only). */
  if (!(entry >> 63)) {
    return 0;
  }
  return (entry & ((1ULL << 55) - 1)) * 4096;
}

static volatile uint64_t *map_physical(int mem, uint64_t address, void **base) {
  const uint64_t page = address & ~4095ULL;
  *base = mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, mem, (off_t)page);
  if (*base == MAP_FAILED) {
    return NULL;
  }
  return (volatile uint64_t *)((uint8_t *)*base + (address - page));
}

int main(void) {
  if (ioperm(APM_CONTROL_PORT, 2, 1) != 0) {
    say("attack: no access to the APM ports");
    return 1;
  }
  const int mem = open("/dev/mem", O_RDWR);
  if (mem < 0) {
    say("attack: /dev/mem does not open");
    return 1;
  }
  struct mailbox *box =
      mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_LOCKED, -1, 0);
  if (box == MAP_FAILED || mlock(box, 4096) != 0) {
    say("attack: no mailbox page");
    return 1;
  }
  memset(box, 0, 4096);
  box->magic = MAILBOX_MAGIC;
  const uint64_t where = physical_address(box);
  if (where == 0) {
    say("attack: the mailbox's physical address is unknown");
    return 1;
  }
  say("mailbox 0x%llx", (unsigned long long)where);

  uint32_t done = 0;
  for (;;) {
    const struct timespec pause = {0, 5 * 1000 * 1000};
    while (box->sequence == done) {
      nanosleep(&pause, NULL);
    }
    __sync_synchronize();
    const uint32_t sequence = box->sequence;
    const uint32_t order = box->order;
    const uint64_t address = box->address;
    const uint64_t value = box->value;
    uint64_t result = ~0ULL;
    void *base = NULL;
    volatile uint64_t *cell = NULL;
    switch (order) {
    case ORDER_WRITE64:
      cell = map_physical(mem, address, &base);
      if (cell != NULL) {
        *cell = value;
        result = *cell;
        munmap(base, 8192);
      }
      say("cell 0x%llx <- 0x%llx", (unsigned long long)address, (unsigned long long)result);
      break;
    case ORDER_WRITE32:
    case ORDER_WRITE16:
      /* A device register: one access of the register's width. */
      cell = map_physical(mem, address, &base);
      if (cell != NULL) {
        if (order == ORDER_WRITE32) {
          *(volatile uint32_t *)cell = (uint32_t)value;
          result = *(volatile uint32_t *)cell;
        } else {
          *(volatile uint16_t *)cell = (uint16_t)value;
          result = *(volatile uint16_t *)cell;
        }
        munmap(base, 8192);
      }
      say("register 0x%llx <- 0x%llx", (unsigned long long)address, (unsigned long long)result);
      break;
    case ORDER_READ64:
      cell = map_physical(mem, address, &base);
      if (cell != NULL) {
        result = *cell;
        munmap(base, 8192);
      }
      say("read 0x%llx -> 0x%llx", (unsigned long long)address, (unsigned long long)result);
      break;
    case ORDER_INJECT:
      outb((uint8_t)value, APM_STATUS_PORT);
      outb(ERROR_INJECT_SW_SMI, APM_CONTROL_PORT);
      /* An emulated processor takes the SMI a few instructions after the
       * write: wait until the injector has replaced the choice with its
       * result (0, 0x80 and up, or 0xFF: never a choice), at most a second. */
      for (int wait = 0; wait < 1000; wait++) {
        result = inb(APM_STATUS_PORT);
        if (result != (value & 0xFF)) {
          break;
        }
        const struct timespec tick = {0, 1000 * 1000};
        nanosleep(&tick, NULL);
      }
      say("inject %02llx result %02llx", (unsigned long long)value, (unsigned long long)result);
      break;
    default:
      break;
    }
    box->result = result;
    __sync_synchronize();
    box->acknowledged = sequence;
    done = sequence;
    if (order == ORDER_QUIT) {
      say("attack: done");
      return 0;
    }
  }
}
