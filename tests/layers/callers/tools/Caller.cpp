// A caller that takes a section's layout from the driver's own headers
// instead of stating it: the include check must refuse the second line.
#include "driver/platform/Uefi.h"
#include "driver/records/MemoryErrorSection.h"
