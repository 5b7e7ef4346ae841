/* Included at the top of the functions taken from the kernel's
 * drivers/acpi/apei/ghes.c, apei-base.c and apei-internal.h (see
 * CMakeLists.txt for the list): the kernel headers they read, and user-space
 * stand-ins for the static helpers of ghes.c that are not taken, all of which
 * deal with interrupts, fixmaps, work queues and the estatus cache rather
 * than with what a status block says. */
#ifndef ERRORLOG_GHES_PRELUDE_H
#define ERRORLOG_GHES_PRELUDE_H

#include <setjmp.h>

#include "KernelShim.h"
#include <acpi/apei.h>
#include <acpi/ghes.h>
#include <linux/acpi.h>
#include <linux/aer.h>
#include <linux/cper.h>

/* This kernel takes APEI notifications by NMI (x86). */
#define CONFIG_HAVE_ACPI_APEI_NMI 1
#define ENOTSUPP 524
#define APEI_PFX "APEI: "

/* Physical memory as the test laid it out: a page of it, or null. */
u8 *shim_physical_page(unsigned long pfn);
enum fixed_addresses { FIX_APEI_GHES_IRQ, FIX_APEI_GHES_NMI };
static void __iomem *ghes_map(u64 pfn, enum fixed_addresses fixmap_idx) {
  (void)fixmap_idx;
  return shim_physical_page((unsigned long)pfn);
}
static void ghes_unmap(void __iomem *vaddr, enum fixed_addresses fixmap_idx) {
  (void)vaddr;
  (void)fixmap_idx;
}
#define memcpy_fromio memcpy
#define memcpy_toio memcpy

/* A fatal block ends the run here as a panic ends the kernel. */
extern jmp_buf shim_panic_jump;
extern const char *shim_panic_message;
#define TAINT_MACHINE_CHECK 4
#define LOCKDEP_STILL_OK 0
static inline void add_taint(unsigned flag, int lockdep) {
  (void)flag;
  (void)lockdep;
}
static const int panic_timeout = 1;
static void panic(const char *message) __attribute__((noreturn));
static void panic(const char *message) {
  shim_panic_message = message;
  longjmp(shim_panic_jump, 1);
}

/* The estatus cache suppresses repeats; every block is printed here. */
static int ghes_estatus_cached(struct acpi_hest_generic_status *estatus) {
  (void)estatus;
  return 0;
}
static void ghes_estatus_cache_add(struct acpi_hest_generic *generic,
                                   struct acpi_hest_generic_status *estatus) {
  (void)generic;
  (void)estatus;
}

/* Records of a section type that neither our firmware nor the check knows. */
void log_non_standard_event(const guid_t *sec_type, const guid_t *fru_id, const char *fru_text,
                            const u8 sev, const u8 *err, const u32 len);
static void ghes_defer_non_standard_event(struct acpi_hest_generic_data *gdata, int sev) {
  (void)gdata;
  (void)sev;
}
static bool ghes_handle_arm_hw_error(struct acpi_hest_generic_data *gdata, int sev, bool sync) {
  (void)gdata;
  (void)sev;
  (void)sync;
  return false;
}
extern struct task_struct *current;
static inline int task_pid_nr(struct task_struct *task) {
  return task->pid;
}
#define SIGBUS 7
void force_sig(int signal);

/* What ghes_probe sets up around the source: timers, interrupts, lists. */
#define IRQF_SHARED 0x80
#define BUG() __builtin_trap()
typedef int irqreturn_t;
static void ghes_poll_func(struct timer_list *timer) {
  (void)timer;
}
static irqreturn_t ghes_irq_func(int irq, void *data) {
  (void)irq;
  (void)data;
  return 0;
}
static inline void timer_setup(struct timer_list *timer, void (*func)(struct timer_list *),
                               unsigned flags) {
  (void)timer;
  (void)func;
  (void)flags;
}
static void ghes_add_timer(struct ghes *ghes) {
  (void)ghes;
}
int acpi_gsi_to_irq(u32 gsi, unsigned int *irq);
int request_irq(unsigned int irq, irqreturn_t (*handler)(int, void *), unsigned long flags,
                const char *name, void *data);
static int ghes_list_mutex;
static inline void mutex_lock(int *mutex) {
  (void)mutex;
}
static inline void mutex_unlock(int *mutex) {
  (void)mutex;
}
static struct list_head ghes_hed = {&ghes_hed, &ghes_hed};
static inline int list_empty(const struct list_head *head) {
  return head->next == head;
}
static inline void list_add_rcu(struct list_head *entry, struct list_head *head) {
  entry->next = head->next;
  entry->prev = head;
  head->next->prev = entry;
  head->next = entry;
}
static int ghes_notify_hed(struct notifier_block *block, unsigned long event, void *data) {
  (void)block;
  (void)event;
  (void)data;
  return 0;
}
static struct notifier_block ghes_notifier_hed = {.notifier_call = ghes_notify_hed};
static void ghes_sea_add(struct ghes *ghes) {
  (void)ghes;
}
static void ghes_nmi_add(struct ghes *ghes) {
  (void)ghes;
}
static int apei_sdei_register_ghes(struct ghes *ghes) {
  (void)ghes;
  return -ENODEV;
}
static inline void platform_set_drvdata(struct platform_device *device, void *data) {
  device->dev.driver_data = data;
}
static int ghes_notify_lock_irq;
#define spin_lock_irqsave(lock, flags) ((void)(lock), (flags) = 0)
#define spin_unlock_irqrestore(lock, flags) ((void)(lock), (void)(flags))

#endif
