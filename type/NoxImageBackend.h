#pragma once

// NoxImageBackend: the one place that decides where the frame path's pixels live and which code works on
// them.
//
//   GL    images are textures; the camera frame is uploaded, the effects are shaders drawn by the image
//         renderer, the sender reads the result back. What the composition was written for, and what a
//         GPU runs fastest.
//   CPU   images hold their pixels in memory (NoxImage_makeInMemory); the camera frame is converted
//         straight into one, the effects run as SIMD kernels (library/NoxImageKernels.hh), and the sender
//         reads the memory. On a software rasteriser every GL pass costs more than the work in it, and the
//         camera's frame and the sender's are in memory anyway.
//
// `auto` (the default) takes the CPU backend when the GL renderer is a software rasteriser (llvmpipe,
// softpipe, swrast) or there is no GL context, and GL otherwise. GLIMMERPANE_IMAGE_BACKEND=cpu|gl forces
// either. The choice is made and logged once per process, with the renderer's name.
//
// Thread-safety: any thread.

typedef enum NoxImageBackend { NoxImageBackend_Gl = 0, NoxImageBackend_Cpu = 1 } NoxImageBackend;

extern "C" {

/// The frame path's backend (chosen at the first call; a GL block may be run to ask for the renderer).
NoxImageBackend NoxImageBackend_get(void);
/// True when the GL renderer string names a software rasteriser; false for null.
bool NoxImageBackend_isSoftwareRenderer(const char *renderer);
/// For tests and benchmarks: forces the backend from now on (-1 goes back to the process's choice).
void NoxImageBackend_setForTesting(int backend);

}  // extern "C"
