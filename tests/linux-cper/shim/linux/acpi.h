/* Stands in for the kernel's linux/acpi.h: the ACPICA base types and
 * operating-system services that the ACPI table layouts (acpi/actbl.h and the
 * tables it includes, taken from the kernel) and the APEI register access
 * need. See KernelShim.h. */
#ifndef ERRORLOG_LINUX_ACPI_SHIM_H
#define ERRORLOG_LINUX_ACPI_SHIM_H

#include "KernelShim.h"

typedef u32 acpi_status;
typedef u64 acpi_physical_address;
typedef u64 acpi_io_address;
typedef u64 acpi_size;
typedef u32 acpi_object_type;
typedef u8 acpi_owner_id;
#define AE_OK ((acpi_status)0)
#define AE_BAD_ADDRESS ((acpi_status)0x0009)
#define ACPI_FAILURE(status) ((status) != AE_OK)
#define ACPI_SUCCESS(status) ((status) == AE_OK)
#define ACPI_NAMESEG_SIZE 4
#define ACPI_OEM_ID_SIZE 6
#define ACPI_OEM_TABLE_ID_SIZE 8
#define ACPI_ADR_SPACE_SYSTEM_MEMORY (u8)0
#define ACPI_ADR_SPACE_SYSTEM_IO (u8)1
#define ACPI_FLEX_ARRAY(type, name) type name[]

#include <acpi/actbl.h>

acpi_status acpi_os_read_memory(acpi_physical_address address, u64 *value, u32 width);
acpi_status acpi_os_write_memory(acpi_physical_address address, u64 value, u32 width);
acpi_status acpi_os_read_port(acpi_io_address address, u32 *value, u32 width);
acpi_status acpi_os_write_port(acpi_io_address address, u32 value, u32 width);
void *acpi_os_map_generic_address(struct acpi_generic_address *reg);
void acpi_os_unmap_generic_address(struct acpi_generic_address *reg);

#endif
