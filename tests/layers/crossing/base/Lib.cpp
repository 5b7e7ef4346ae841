// A base routine that pulls in a hosted header: refused as well.
#include <string.h>
#include "driver/base/BaseLib.h"
