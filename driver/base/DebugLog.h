// Messages on the platform's debug output (its serial log, as a board's
// bring-up sees it), for what a platform engineer needs when the errors never
// arrive: why the start-up failed, a source the registry refused, the blocks
// fixed at the lock. printf-style, in the format of EDK2's DebugLib (%r an
// EFI_STATUS, %lx a UINT64, %x a UINT32, %a an ASCII string).
//
// In the EDK2 build they are DEBUG ((DEBUG_ERROR, ...)) and DEBUG
// ((DEBUG_INFO, ...)) of the platform's DebugLib. Elsewhere (the CMake image
// and the host build) they are nothing, their arguments not even evaluated,
// so that the image is the same with or without them; nothing may rely on a
// side effect of an argument. None is called while logging an error.
#pragma once

#if defined(ERRORLOG_EDK2_BUILD)

extern "C" {
#include <Library/DebugLib.h>
}

#define DRIVER_LOG_ERROR(...) DEBUG((DEBUG_ERROR, __VA_ARGS__))
#define DRIVER_LOG_INFO(...) DEBUG((DEBUG_INFO, __VA_ARGS__))

#else

#define DRIVER_LOG_ERROR(...) ((void)0)
#define DRIVER_LOG_INFO(...) ((void)0)

#endif
