// A decoder's header: its own folder and the shared forms only, as allowed.
#pragma once

#include <string>

#include "sim/util/Text.h"
