/* The user-space services behind KernelShim.h: the kernel log with the
 * kernel's printk extensions that the record code uses (%pU for GUIDs), the
 * physical memory the test lays out, and the calls by which GHES hands an
 * error on to the rest of the kernel, each written to the log. */
#include "KernelShim.h"

#include <stdlib.h>

#include <linux/acpi.h>
#include <linux/cper.h>

#include "LinuxGhes.h"

const guid_t guid_null;

/* ---- the log ---- */

static char *log_text;
/* log_length leaves out the closing zero byte, while log_capacity counts the whole allocation, so
   log_length stays below log_capacity once a buffer exists. */
static size_t log_length, log_capacity;

static void log_append(const char *text, size_t length) {
  /* The extra 1 keeps room for the terminator. Capacity starts at 4096 and doubles until the text
     fits, so 4090 bytes held plus 10 new ones need 4101 and grow the buffer to 8192. */
  if (log_length + length + 1 > log_capacity) {
    size_t capacity = log_capacity ? log_capacity : 4096;
    while (log_length + length + 1 > capacity) {
      capacity *= 2;
    }
    char *grown = realloc(log_text, capacity);
    if (grown == NULL) {
      abort();
    }
    log_text = grown;
    log_capacity = capacity;
  }
  memcpy(log_text + log_length, text, length);
  log_length += length;
  log_text[log_length] = 0;
}

/* Keeps the buffer for the next run and only empties it. The null check covers a clear before
   anything was logged. */
void shim_clear_log(void) {
  log_length = 0;
  if (log_text != NULL) {
    log_text[0] = 0;
  }
}

/* The pointer refers to the live buffer: a later append may move it and a clear empties it, so
   callers copy the text if they need it longer. */
const char *LinuxLog(void) {
  return log_text != NULL ? log_text : "";
}

/* Text in a growing buffer. */
struct text {
  char buffer[2048];
  size_t length;
};

static void text_put(struct text *t, const char *s, size_t n) {
  /* Text that does not fit is cut silently, and length never exceeds 2047. With 2040 bytes held, a
     20-byte piece is cut to 7, which leaves the last byte for the terminator. */
  if (t->length + n >= sizeof t->buffer) {
    n = sizeof t->buffer - 1 - t->length;
  }
  memcpy(t->buffer + t->length, s, n);
  t->length += n;
  t->buffer[t->length] = 0;
}

/* %pUl, %pUL, %pUb, %pUB as the kernel prints them. */
static void format_guid(struct text *t, const u8 *b, char variant) {
  /* Source index for each printed byte. The first three GUID fields are stored little-endian, so
     stored bytes 85 46 5e eb print as eb5e4685; the last eight bytes print in stored order. */
  static const u8 little[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  const int upper = variant == 'L' || variant == 'B';
  const int big = variant == 'b' || variant == 'B';
  char out[40];
  size_t n = 0;
  for (int i = 0; i < 16; i++) {
    /* Each snprintf leaves a terminator that the next byte or dash overwrites. The full text is 32
       digits and 4 dashes, which fits in out. */
    n += (size_t)snprintf(out + n, sizeof out - n, upper ? "%02X" : "%02x", b[big ? i : little[i]]);
    if (i == 3 || i == 5 || i == 7 || i == 9) {
      out[n++] = '-';
    }
  }
  text_put(t, out, n);
}

/* vsnprintf with the kernel's %pU: each conversion is handed on alone. */
static void format(struct text *t, const char *fmt, va_list *args) {
  /* Each pass copies either a run of plain text or one conversion. The argument list comes by
     pointer, so what one conversion consumes stays consumed for the next. */
  while (*fmt) {
    if (*fmt != '%') {
      const char *next = strchr(fmt, '%');
      const size_t n = next ? (size_t)(next - fmt) : strlen(fmt);
      text_put(t, fmt, n);
      fmt += n;
      continue;
    }
    const char *start = fmt++;
    if (*fmt == '%') {
      text_put(t, "%", 1);
      fmt++;
      continue;
    }
    /* Width and precision given as '*' are arguments that precede the value, so they must be
       fetched here, in order. For "%-*.*s", star[0] becomes the width and star[1] the precision. */
    int star[2] = {0, 0}, stars = 0;
    while (*fmt && strchr("-+ #0", *fmt)) {
      fmt++;
    }
    if (*fmt == '*') {
      star[stars++] = va_arg(*args, int);
      fmt++;
    }
    while (*fmt >= '0' && *fmt <= '9') {
      fmt++;
    }
    if (*fmt == '.') {
      fmt++;
      if (*fmt == '*') {
        star[stars++] = va_arg(*args, int);
        fmt++;
      }
      while (*fmt >= '0' && *fmt <= '9') {
        fmt++;
      }
    }
    /* An 'h' needs no count, because short arguments arrive as int; it stays in the copied spec,
       so snprintf still narrows the value. */
    int longs = 0, size_t_length = 0;
    while (*fmt == 'h' || *fmt == 'l' || *fmt == 'z' || *fmt == 'L') {
      longs += *fmt == 'l' ? 1 : 0;
      size_t_length |= *fmt == 'z';
      fmt++;
    }
    const char conversion = *fmt ? *fmt++ : 0;
    char spec[32];
    /* The spec runs from the '%' through the conversion letter. One longer than 30 characters
       becomes an empty format, which prints nothing, though its argument is still consumed. */
    const size_t specLength = (size_t)(fmt - start) < sizeof spec - 1 ? (size_t)(fmt - start) : 0;
    memcpy(spec, start, specLength);
    spec[specLength] = 0;
    char piece[512];
    int n = 0;
/* The value expression appears three times, but only the chosen branch is evaluated, so a va_arg
   passed in is fetched exactly once. */
#define FORMAT_WITH(value)                                                                         \
  (stars == 2   ? snprintf(piece, sizeof piece, spec, star[0], star[1], value)                     \
   : stars == 1 ? snprintf(piece, sizeof piece, spec, star[0], value)                              \
                : snprintf(piece, sizeof piece, spec, value))
    switch (conversion) {
    case 'd':
    case 'i':
      /* The type given to va_arg must match what the caller passed, or this and later arguments
         would be misread; hence the choice by length modifier. */
      n = size_t_length ? FORMAT_WITH(va_arg(*args, ssize_t))
          : longs >= 2  ? FORMAT_WITH(va_arg(*args, long long))
          : longs == 1  ? FORMAT_WITH(va_arg(*args, long))
                        : FORMAT_WITH(va_arg(*args, int));
      break;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      n = size_t_length ? FORMAT_WITH(va_arg(*args, size_t))
          : longs >= 2  ? FORMAT_WITH(va_arg(*args, unsigned long long))
          : longs == 1  ? FORMAT_WITH(va_arg(*args, unsigned long))
                        : FORMAT_WITH(va_arg(*args, unsigned int));
      break;
    case 'c':
      n = FORMAT_WITH(va_arg(*args, int));
      break;
    case 's':
      n = FORMAT_WITH(va_arg(*args, const char *));
      break;
    case 'p':
      if (*fmt == 'U') {
        /* The GUID goes straight into t, and the continue skips the piece handling below. A "%pU"
           at the very end of the format counts as variant 'b'. */
        const char variant = fmt[1] ? fmt[1] : 'b';
        fmt += fmt[1] ? 2 : 1;
        format_guid(t, va_arg(*args, const u8 *), variant);
        continue;
      }
      n = FORMAT_WITH(va_arg(*args, void *));
      break;
    default:
      /* Also reached when the format ends inside a conversion. The marker makes the gap visible in
         the log. */
      n = snprintf(piece, sizeof piece, "<unsupported conversion %s>", spec);
      break;
    }
#undef FORMAT_WITH
    if (n > 0) {
      /* snprintf returns the length it wanted to write, not what it stored. A 600-character string
         therefore adds the 511 characters held in piece. */
      text_put(t, piece, (size_t)n < sizeof piece ? (size_t)n : sizeof piece - 1);
    }
  }
}

/* The kernel takes the level from the text as formatted; a message without
 * one gets the default level, 4. */
int printk(const char *fmt, ...) {
  struct text t = {{0}, 0};
  va_list args;
  va_start(args, fmt);
  format(&t, fmt, &args);
  va_end(args);
  const char *s = t.buffer;
  char level = '4';
  /* A level header is the byte 1 followed by a character. Several may follow one another, and the
     last digit from 0 to 7 wins; other characters are skipped without changing the level. */
  while (s[0] == '\001' && s[1] != 0) {
    if (s[1] >= '0' && s[1] <= '7') {
      level = s[1];
    }
    s += 2;
  }
  /* Each line of a message gets its own "level " prefix, which the test's Read splits off again as
     the first two characters. Text without a final newline still ends its log line, so a later
     printk never continues it. */
  while (*s) {
    const char *end = strchr(s, '\n');
    const size_t n = end ? (size_t)(end - s) : strlen(s);
    const char prefix[2] = {level, ' '};
    log_append(prefix, 2);
    log_append(s, n);
    log_append("\n", 1);
    s += n + (end ? 1 : 0);
  }
  return (int)t.length;
}

int scnprintf(char *buf, size_t size, const char *fmt, ...) {
  /* Must come first, as size - 1 would wrap around for a size of 0. */
  if (size == 0) {
    return 0;
  }
  struct text t = {{0}, 0};
  va_list args;
  va_start(args, fmt);
  format(&t, fmt, &args);
  va_end(args);
  /* Returns the characters stored rather than the length wanted, so a caller can add the result to
     its offset without passing the end of buf. */
  const size_t n = t.length < size - 1 ? t.length : size - 1;
  memcpy(buf, t.buffer, n);
  buf[n] = 0;
  return (int)n;
}

ssize_t strscpy(char *dest, const char *src, size_t count) {
  if (count == 0) {
    return -7; /* -E2BIG */
  }
  const size_t length = strlen(src);
  /* A source as long as count leaves no room for the terminator. Copying "abcd" with count 4
     stores "abc" and returns the error; the result is still terminated. */
  if (length >= count) {
    memcpy(dest, src, count - 1);
    dest[count - 1] = 0;
    return -7;
  }
  memcpy(dest, src, length + 1);
  return (ssize_t)length;
}

void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
                    int groupsize, const void *buf, size_t len, bool ascii) {
  (void)groupsize;
  (void)ascii;
  const u8 *bytes = buf;
  /* A buffer of 0x28 bytes with rowsize 16 gives three rows, at offsets 0, 0x10 and 0x20, the last
     with 8 bytes. rowsize must be positive for the loop to advance. */
  for (size_t row = 0; row < len; row += (size_t)rowsize) {
    char line[256];
    size_t n = 0;
    if (prefix_type == DUMP_PREFIX_OFFSET) {
      n += (size_t)snprintf(line + n, sizeof line - n, "%08zx:", row);
    }
    for (size_t i = row; i < len && i < row + (size_t)rowsize && n < sizeof line - 4; i++) {
      n += (size_t)snprintf(line + n, sizeof line - n, " %02x", bytes[i]);
    }
    /* The level string takes effect because printk looks for it after formatting. */
    printk("%s%s%s\n", level, prefix_str, line);
  }
}

void trace_seq_printf(struct trace_seq *s, const char *fmt, ...) {
  struct text t = {{0}, 0};
  va_list args;
  va_start(args, fmt);
  format(&t, fmt, &args);
  va_end(args);
  /* One byte is held back for the terminator, and text beyond the room left is dropped. */
  const size_t room = sizeof s->buffer - 1 - s->len;
  const size_t n = t.length < room ? t.length : room;
  memcpy(s->buffer + s->len, t.buffer, n);
  s->len += n;
  s->buffer[s->len] = 0;
}

/* Writes no terminator, unlike trace_seq_printf; a caller that reads the buffer as a string after
   this has to put a 0 itself. */
void trace_seq_putc(struct trace_seq *s, unsigned char c) {
  if (s->len < sizeof s->buffer - 1) {
    s->buffer[s->len++] = (char)c;
  }
}

/* A constant clock keeps the output the same from run to run. */
time64_t ktime_get_real_seconds(void) {
  return 1700000000;
}

void dmi_memdev_name(u16 handle, const char **bank, const char **device) {
  (void)handle;
  *bank = NULL;
  *device = NULL;
}

/* ---- allocations, all released after each probe ---- */

static void *allocations[64];
static size_t allocation_count;

void *kmalloc(size_t size, gfp_t flags) {
  (void)flags;
  /* With all 64 slots in use the call fails as an exhausted kernel allocator would, since an
     untracked block could not be released later. */
  if (allocation_count == ARRAY_SIZE(allocations)) {
    return NULL;
  }
  /* Memory is zeroed here already, which is why kzalloc can simply forward. A size of 0 still
     yields a distinct pointer. */
  void *p = calloc(1, size ? size : 1);
  if (p != NULL) {
    allocations[allocation_count++] = p;
  }
  return p;
}

void *kzalloc(size_t size, gfp_t flags) {
  return kmalloc(size, flags);
}

void kfree(const void *pointer) {
  for (size_t i = 0; i < allocation_count; i++) {
    /* Only tracked pointers are freed, so null or an unknown pointer does nothing. The last entry
       fills the gap, as order does not matter. */
    if (allocations[i] == pointer) {
      free(allocations[i]);
      allocations[i] = allocations[--allocation_count];
      return;
    }
  }
}

/* Needed because panic leaves through longjmp and so skips whatever kfree calls would have
   followed. */
void shim_free_all(void) {
  while (allocation_count > 0) {
    free(allocations[--allocation_count]);
  }
}

/* ---- physical memory: page-sized shadows of the test's regions ---- */

struct page {
  unsigned long pfn;
  u8 bytes[PAGE_SIZE];
};
static struct page *pages;
static size_t page_count;
/* Borrowed from the caller: the array and the bytes it points to must live until shim_write_back. */
static const LinuxMemoryRegion *shim_regions;
static size_t shim_region_count;

/* The result points into the pages array, which shim_set_memory may move and shim_write_back
   frees, so it must not be kept across either. */
static struct page *find_page(unsigned long pfn) {
  for (size_t i = 0; i < page_count; i++) {
    if (pages[i].pfn == pfn) {
      return &pages[i];
    }
  }
  return NULL;
}

void shim_set_memory(const LinuxMemoryRegion *regions, size_t count) {
  free(pages);
  pages = NULL;
  page_count = 0;
  shim_regions = regions;
  shim_region_count = count;
  for (size_t r = 0; r < count; r++) {
    const u64 first = regions[r].address >> PAGE_SHIFT;
    /* A region may straddle pages: with 4 KiB pages, 8 bytes at 0x1ffc touch pages 1 and 2. For an
       empty region this value is meaningless, and the loop condition skips it. */
    const u64 last = (regions[r].address + regions[r].length - 1) >> PAGE_SHIFT;
    for (u64 pfn = first; regions[r].length != 0 && pfn <= last; pfn++) {
      /* Regions on the same page share one shadow, so each page number occurs once in the array. */
      if (find_page((unsigned long)pfn) == NULL) {
        struct page *grown = realloc(pages, (page_count + 1) * sizeof *pages);
        if (grown == NULL) {
          abort();
        }
        pages = grown;
        pages[page_count].pfn = (unsigned long)pfn;
        memset(pages[page_count].bytes, 0, PAGE_SIZE);
        page_count++;
      }
    }
  }
  /* Copying waits until all pages exist, so the lookup cannot return null. Where regions overlap,
     the later one's bytes win. */
  for (size_t r = 0; r < count; r++) {
    for (size_t i = 0; i < regions[r].length; i++) {
      const u64 address = regions[r].address + i;
      find_page((unsigned long)(address >> PAGE_SHIFT))->bytes[address & (PAGE_SIZE - 1)] =
          regions[r].bytes[i];
    }
  }
}

/* Copies what the kernel wrote back into the test's regions. */
void shim_write_back(void) {
  /* Only bytes inside a region are copied back; writes elsewhere on a shadow page are lost. Call
     this once per shim_set_memory, since it frees the pages but keeps the region list. */
  for (size_t r = 0; r < shim_region_count; r++) {
    for (size_t i = 0; i < shim_regions[r].length; i++) {
      const u64 address = shim_regions[r].address + i;
      shim_regions[r].bytes[i] =
          find_page((unsigned long)(address >> PAGE_SHIFT))->bytes[address & (PAGE_SIZE - 1)];
    }
  }
  free(pages);
  pages = NULL;
  page_count = 0;
}

static u8 unmapped_page[PAGE_SIZE];

u8 *shim_physical_page(unsigned long pfn) {
  struct page *page = find_page(pfn);
  if (page == NULL) {
    /* Logged at error level without the hardware-error prefix, so the test counts it among the
       kernel's complaints. */
    printk(KERN_ERR "shim: physical page 0x%lx lies outside the memory the firmware "
                    "described\n",
           pfn);
    /* Cleared each time, so data written through an earlier stray mapping does not show up in the
       next one. */
    memset(unmapped_page, 0, sizeof unmapped_page);
    return unmapped_page;
  }
  return page->bytes;
}

static u8 *physical_bytes(u64 address, u32 width) {
  struct page *page = find_page((unsigned long)(address >> PAGE_SHIFT));
  /* width is in bits. An access may not cross a page, because neighbouring array entries need not
     be neighbouring pages: 64 bits at offset 0xff8 fit, at 0xffc they are refused. */
  if (page == NULL || (address & (PAGE_SIZE - 1)) + width / 8 > PAGE_SIZE) {
    printk(KERN_ERR "shim: %u-bit access at 0x%llx lies outside the memory the firmware "
                    "described\n",
           width, (unsigned long long)address);
    return NULL;
  }
  return page->bytes + (address & (PAGE_SIZE - 1));
}

acpi_status acpi_os_read_memory(acpi_physical_address address, u64 *value, u32 width) {
  const u8 *bytes = physical_bytes(address, width);
  if (bytes == NULL) {
    return AE_BAD_ADDRESS;
  }
  *value = 0;
  /* Narrow reads fill only the low bytes on a little-endian host, so the value has to be zeroed
     first. On a bad address it is left untouched. */
  memcpy(value, bytes, width / 8);
  return AE_OK;
}

acpi_status acpi_os_write_memory(acpi_physical_address address, u64 value, u32 width) {
  u8 *bytes = physical_bytes(address, width);
  if (bytes == NULL) {
    return AE_BAD_ADDRESS;
  }
  memcpy(bytes, &value, width / 8);
  return AE_OK;
}

acpi_status acpi_os_read_port(acpi_io_address address, u32 *value, u32 width) {
  printk(KERN_ERR "shim: %u-bit read of I/O port 0x%llx: no ports here\n", width,
         (unsigned long long)address);
  *value = 0;
  return AE_BAD_ADDRESS;
}

acpi_status acpi_os_write_port(acpi_io_address address, u32 value, u32 width) {
  (void)value;
  printk(KERN_ERR "shim: %u-bit write of I/O port 0x%llx: no ports here\n", width,
         (unsigned long long)address);
  return AE_BAD_ADDRESS;
}

void *acpi_os_map_generic_address(struct acpi_generic_address *reg) {
  /* Serves as a non-null token; no mapping is needed because reads and writes look their page up
     by address. */
  return reg;
}
void acpi_os_unmap_generic_address(struct acpi_generic_address *reg) {
  (void)reg;
}

/* ---- where GHES hands errors on ---- */

bool pfn_valid(unsigned long pfn) {
  (void)pfn;
  /* Lets pages outside the test's regions reach memory_failure_queue, such as pfn 0x123456 from
     the reported address 0x123456789. */
  return true;
}
bool arch_is_platform_page(u64 paddr) {
  (void)paddr;
  return false;
}
void memory_failure_queue(unsigned long pfn, int flags) {
  /* The test matches this text literally. Info level keeps it out of the complaints. */
  printk(KERN_INFO "shim: memory_failure_queue pfn 0x%lx flags 0x%x\n", pfn, flags);
}
int cper_severity_to_aer(int cper_severity) {
  switch (cper_severity) {
  case 0: /* CPER_SEV_RECOVERABLE */
    return AER_NONFATAL;
  case 1: /* CPER_SEV_FATAL */
    return AER_FATAL;
  /* Corrected and informational severities both end up here. */
  default:
    return AER_CORRECTABLE;
  }
}
void aer_recover_queue(int domain, unsigned int bus, unsigned int devfn, int severity,
                       struct aer_capability_regs *aer_regs) {
  (void)aer_regs;
  /* devfn packs the device above three function bits: 0xe0 prints as 1c.0. */
  printk(KERN_INFO "shim: aer_recover_queue %04x:%02x:%02x.%x severity %d\n", domain, bus,
         devfn >> 3, devfn & 7, severity);
}
void arch_apei_report_mem_error(int sev, struct cper_sec_mem_err *mem_err) {
  (void)mem_err;
  printk(KERN_INFO "shim: arch_apei_report_mem_error severity %d\n", sev);
}
void log_non_standard_event(const guid_t *sec_type, const guid_t *fru_id, const char *fru_text,
                            const u8 sev, const u8 *err, const u32 len) {
  (void)fru_id;
  (void)fru_text;
  (void)err;
  /* The kernel hands such a section to user space as a trace event. */
  printk(KERN_INFO "shim: non-standard section %pUl, severity %u, %u bytes\n", sec_type, sev, len);
}
static struct task_struct task = {"errorlog", 1};
struct task_struct *current = &task;
void force_sig(int signal) {
  /* Error level makes any signal count as a complaint in the test. */
  printk(KERN_ERR "shim: signal %d sent\n", signal);
}
int acpi_gsi_to_irq(u32 gsi, unsigned int *irq) {
  *irq = gsi;
  return 0;
}
int request_irq(unsigned int irq, int (*handler)(int, void *), unsigned long flags,
                const char *name, void *data) {
  (void)irq;
  (void)handler;
  (void)flags;
  (void)name;
  (void)data;
  /* Reports success but drops the handler, so no interrupt ever calls it. */
  return 0;
}
int register_acpi_hed_notifier(struct notifier_block *nb) {
  (void)nb;
  return 0;
}
