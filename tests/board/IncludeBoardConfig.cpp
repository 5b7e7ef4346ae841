// Compiled on its own by the board configuration tests (BoardConfigRules.cmake):
// the header's rules refuse a bad value when anything includes it.
#include "driver/platform/BoardConfig.h"
