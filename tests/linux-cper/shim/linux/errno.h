/* Stands in for the kernel header of this name: see KernelShim.h. */
#include "KernelShim.h"
