#pragma once

// Shared-memory surfaces: images that another process of the same user can find by a 32-bit global id.
//
// A surface is a POSIX shared memory segment named from the user id and the surface's id
// ("/glimmerpane-<uid>-<id in 8 hex digits>"), created with mode 0600, holding a small header (width,
// height, pixel format, bytes per row, the "handed out until signalled" flag) followed by the pixel rows,
// bottom row first (OpenGL order). The process that creates a surface owns its name and removes it when
// it releases its last reference (and at exit); a process that looks a surface up maps it for as long
// as it holds its reference, so the pixels stay readable even after the owner removed the name.
//
// Nothing here needs OpenGL: the GPU support library uploads a surface into a texture and reads a
// texture back into a surface (gpu/NoxGlPool.h).

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NoxSurface NoxSurface;

/// Pixel layouts of a surface: four 8-bit channels per pixel, in memory order.
typedef enum {
    NoxSurfaceFormat_RGBA8 = 0x41424752,  // bytes R, G, B, A ('RGBA' read as a little-endian integer)
    NoxSurfaceFormat_BGRA8 = 0x41524742,  // bytes B, G, R, A
} NoxSurfaceFormat;

/// The largest width or height of a surface (sizes are 16-bit, as for pooled textures).
#define NOX_SURFACE_MAX_DIMENSION 65535u

/// Creates a surface of the given size and format with a new, unused global id, and one reference
/// owned by the caller. Rows are packed (bytes per row = 4 × width) and start zeroed.
/// Null (logged) for a zero or oversized dimension, an unknown format, or when the segment can't be made.
NoxSurface *NoxSurface_create(unsigned long width, unsigned long height, NoxSurfaceFormat format);

/// Finds the surface with this id, made by any process of the calling user, and maps it. The caller
/// owns one reference. Null when no such surface exists, when it belongs to another user or is
/// readable by others, or when its header is inconsistent (each logged, except a plain absence).
NoxSurface *NoxSurface_lookup(uint32_t id);

void NoxSurface_retain(NoxSurface *surface);
/// Drops a reference; the last one unmaps the segment, and in the creating process removes its name.
void NoxSurface_release(NoxSurface *surface);

uint32_t NoxSurface_getId(const NoxSurface *surface);
unsigned long NoxSurface_getWidth(const NoxSurface *surface);
unsigned long NoxSurface_getHeight(const NoxSurface *surface);
NoxSurfaceFormat NoxSurface_getFormat(const NoxSurface *surface);
size_t NoxSurface_getBytesPerRow(const NoxSurface *surface);
/// The first byte of the bottom row; the rows follow at NoxSurface_getBytesPerRow intervals.
void *NoxSurface_getBaseAddress(NoxSurface *surface);
/// True when this process created the surface.
bool NoxSurface_isOwner(const NoxSurface *surface);

/// The "handed out until signalled" flag, shared by every process that maps the surface: the sender
/// sets it when it hands the surface to a reader, the reader clears it (signals) when done, and a
/// surface pool does not reuse a surface while the flag is set.
bool NoxSurface_isHandedOut(const NoxSurface *surface);
void NoxSurface_setHandedOut(NoxSurface *surface, bool handedOut);

/// Writes the segment name of the surface with this id for the calling user into `name` (at least
/// 64 bytes). For diagnostics and tests.
void NoxSurface_getSegmentName(uint32_t id, char *name, size_t size);

#ifdef __cplusplus
}
#endif
