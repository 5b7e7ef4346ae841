// A decoder that reads the driver's own layout and the simulated chipset: the
// include check must refuse both lines, and take the others.
#include "decode/Reader.h"

#include <vector>

#include "driver/records/MemoryErrorSection.h"
#include "sim/hw/Chipset.h"
#include "sim/util/Json.h"
