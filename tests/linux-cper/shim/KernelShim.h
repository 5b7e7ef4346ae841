/* The small part of the Linux kernel's environment that the kernel's CPER
 * printing code (drivers/firmware/efi/cper.c) and the status-block functions
 * taken from drivers/acpi/apei/ghes.c and apei-base.c need, written for user
 * space. The kernel files themselves come from Debian's linux-source-6.1
 * package at build time; the headers under shim/ stand in for the kernel
 * headers those files include, and every one of them includes this file.
 *
 * What the kernel would print goes through printk into a log that the test
 * reads back line by line, log level included. Physical memory is a set of
 * regions that the test hands in (the HEST's status-block cells and the
 * blocks themselves); an access outside them is reported, never made. */
#ifndef ERRORLOG_LINUX_KERNEL_SHIM_H
#define ERRORLOG_LINUX_KERNEL_SHIM_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>

#define __KERNEL__ 1
#define __init
#define __iomem
#define __user
#define __force
#define __packed __attribute__((packed))
#ifndef __always_inline
#define __always_inline inline __attribute__((always_inline))
#endif
#define __maybe_unused __attribute__((unused))
#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)
#define EXPORT_SYMBOL(sym)
#define EXPORT_SYMBOL_GPL(sym)

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;
typedef uint8_t __u8;
typedef uint16_t __u16;
typedef uint32_t __u32;
typedef uint64_t __u64;
typedef int64_t time64_t;
typedef u16 __le16;
typedef u32 __le32;
typedef u64 __le64;
typedef u64 phys_addr_t;
typedef unsigned int gfp_t;

/* Kernel configuration of the build this check stands for: an x86-64 kernel
 * with APEI, GHES and its memory-failure and AER handling. */
#define CONFIG_X86_64 1
#define CONFIG_ACPI_APEI 1
#define CONFIG_ACPI_APEI_GHES 1
#define CONFIG_ACPI_APEI_MEMORY_FAILURE 1
#define CONFIG_ACPI_APEI_PCIEAER 1
#define CONFIG_PCIEAER 1

/* IS_ENABLED as the kernel defines it: 1 for an option defined as 1. */
#define __ARG_PLACEHOLDER_1 0,
#define __take_second_arg(__ignored, val, ...) val
#define __is_defined(x) ___is_defined(x)
#define ___is_defined(val) ____is_defined(__ARG_PLACEHOLDER_##val)
#define ____is_defined(arg1_or_junk) __take_second_arg(arg1_or_junk 1, 0)
#define IS_ENABLED(option) __is_defined(option)

#define EINVAL 22
#define EIO 5
#define ENOENT 2
#define ENOMEM 12
#define ENXIO 6
#define ENODEV 19

#define BIT(nr) (1UL << (nr))
#define BIT_ULL(nr) (1ULL << (nr))
#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define U32_MAX ((u32)~0U)
#define SZ_16 0x10
#define PAGE_SHIFT 12
#define PAGE_SIZE (1UL << PAGE_SHIFT)
#define PAGE_MASK (~(PAGE_SIZE - 1))
#define PHYS_PFN(x) ((unsigned long)((x) >> PAGE_SHIFT))
#define HZ 100
#define GFP_KERNEL 0
#define GFP_ATOMIC 0

#define min(a, b) ((a) < (b) ? (a) : (b))
#define max(a, b) ((a) > (b) ? (a) : (b))
#define min_t(type, a, b) ((type)(a) < (type)(b) ? (type)(a) : (type)(b))
#define check_add_overflow(a, b, d) __builtin_add_overflow(a, b, d)
#define get_unaligned(ptr)                                                                         \
  ({                                                                                               \
    __typeof__(*(ptr)) __value;                                                                    \
    memcpy(&__value, (ptr), sizeof(__value));                                                      \
    __value;                                                                                       \
  })
#define container_of(ptr, type, member) ((type *)((char *)(ptr)-offsetof(type, member)))

static inline unsigned long shim_next_bit(const unsigned long *addr, unsigned long size,
                                          unsigned long from) {
  for (; from < size; from++) {
    if (addr[from / (8 * sizeof(long))] & (1UL << (from % (8 * sizeof(long))))) {
      break;
    }
  }
  return from;
}
#define for_each_set_bit(bit, addr, size)                                                          \
  for ((bit) = shim_next_bit((addr), (size), 0); (bit) < (size);                                   \
       (bit) = shim_next_bit((addr), (size), (bit) + 1))

static inline unsigned char bcd2bin(unsigned char value) {
  return (unsigned char)((value & 0x0f) + (value >> 4) * 10);
}

/* GUIDs, as include/linux/uuid.h has them. */
typedef struct {
  __u8 b[16];
} guid_t;
#define GUID_INIT(a, b, c, d0, d1, d2, d3, d4, d5, d6, d7)                                         \
  ((guid_t){{(a)&0xff, ((a) >> 8) & 0xff, ((a) >> 16) & 0xff, ((a) >> 24) & 0xff, (b)&0xff,        \
             ((b) >> 8) & 0xff, (c)&0xff, ((c) >> 8) & 0xff, (d0), (d1), (d2), (d3), (d4), (d5),   \
             (d6), (d7)}})
extern const guid_t guid_null;
static inline bool guid_equal(const guid_t *a, const guid_t *b) {
  return memcmp(a, b, sizeof(guid_t)) == 0;
}

/* Atomics: the check runs on one thread. */
typedef struct {
  long long counter;
} atomic64_t;
typedef struct {
  int counter;
} atomic_t;
#define ATOMIC_INIT(i)                                                                             \
  { (i) }
static inline long long atomic64_read(const atomic64_t *v) {
  return v->counter;
}
static inline void atomic64_set(atomic64_t *v, long long i) {
  v->counter = i;
}
static inline long long atomic64_inc_return(atomic64_t *v) {
  return ++v->counter;
}
static inline int atomic_inc_return(atomic_t *v) {
  return ++v->counter;
}
time64_t ktime_get_real_seconds(void);

/* The kernel log. Levels are the kernel's: "\001" and a digit. */
#define KERN_SOH "\001"
#define KERN_EMERG KERN_SOH "0"
#define KERN_ALERT KERN_SOH "1"
#define KERN_CRIT KERN_SOH "2"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_NOTICE KERN_SOH "5"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"
#define FW_BUG "[Firmware Bug]: "
#define FW_WARN "[Firmware Warn]: "
#define FW_INFO "[Firmware Info]: "
#define HW_ERR "[Hardware Error]: "
#ifndef pr_fmt
#define pr_fmt(fmt) fmt
#endif
int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#define pr_emerg(fmt, ...) printk(KERN_EMERG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err(fmt, ...) printk(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn(fmt, ...) printk(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
#define pr_debug(fmt, ...) printk(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn_ratelimited pr_warn
#define pr_err_ratelimited pr_err
int scnprintf(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
ssize_t strscpy(char *dest, const char *src, size_t count);
enum { DUMP_PREFIX_NONE, DUMP_PREFIX_ADDRESS, DUMP_PREFIX_OFFSET };
void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
                    int groupsize, const void *buf, size_t len, bool ascii);

/* Rate limits never hold a message back here: every block is printed. */
struct ratelimit_state {
  int unused;
};
#define DEFINE_RATELIMIT_STATE(name, interval, burst) struct ratelimit_state name = {0}
#define __ratelimit(state) ((void)(state), 1)

/* The trace buffer that cper_mem_err_unpack writes. */
struct trace_seq {
  char buffer[4096];
  size_t len;
};
static inline char *trace_seq_buffer_ptr(struct trace_seq *s) {
  return s->buffer + s->len;
}
void trace_seq_printf(struct trace_seq *s, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
void trace_seq_putc(struct trace_seq *s, unsigned char c);

/* SMBIOS: this machine publishes no memory device table. */
void dmi_memdev_name(u16 handle, const char **bank, const char **device);

/* Memory allocation. */
void *kmalloc(size_t size, gfp_t flags);
void *kzalloc(size_t size, gfp_t flags);
void kfree(const void *pointer);
#define ERR_PTR(error) ((void *)(long)(error))
#define PTR_ERR(pointer) ((long)(pointer))
#define IS_ERR(pointer) ((unsigned long)(pointer) >= (unsigned long)-4095)

/* What GHES hands on to the rest of the kernel, recorded in the log. */
#define MF_ACTION_REQUIRED (1 << 1)
#define MF_SOFT_OFFLINE (1 << 3)
bool pfn_valid(unsigned long pfn);
bool arch_is_platform_page(u64 paddr);
void memory_failure_queue(unsigned long pfn, int flags);
#define AER_NONFATAL 0
#define AER_FATAL 1
#define AER_CORRECTABLE 2
struct aer_capability_regs;
int cper_severity_to_aer(int cper_severity);
void aer_recover_queue(int domain, unsigned int bus, unsigned int devfn, int severity,
                       struct aer_capability_regs *aer_regs);
#define PCI_DEVFN(slot, func) ((((slot)&0x1f) << 3) | ((func)&0x07))

struct device {
  void *platform_data;
  void *driver_data;
};
struct platform_device {
  struct device dev;
};
struct notifier_block {
  int (*notifier_call)(struct notifier_block *block, unsigned long event, void *data);
};
struct list_head {
  struct list_head *next, *prev;
};
struct llist_node {
  struct llist_node *next;
};
struct callback_head {
  struct callback_head *next;
  void (*func)(struct callback_head *head);
};
struct rcu_head {
  struct rcu_head *next;
  void (*func)(struct rcu_head *head);
};
struct timer_list {
  unsigned long expires;
};
struct work_struct {
  int unused;
};
struct task_struct {
  char comm[16];
  int pid;
};

#endif
