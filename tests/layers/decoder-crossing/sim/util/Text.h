// A shared text form that reaches into the simulator: refused as well, since
// the decoders stand on this folder.
#pragma once

#include "sim/Platform.h"
