// A builder that reaches up into the protocol frame: the layering check must
// refuse this file.
#include "driver/core/ErrorLogMembers.h"
#include "driver/records/ErrorStatusBlock.h"
