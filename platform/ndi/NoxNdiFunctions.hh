/*
 * Describes the NDIlib_* interface as rows of a macro list and turns those rows into a struct of
 * function pointers, one table for each backend. A user of the list passes its own macro as X,
 * which receives the four parts of a row and keeps the ones it needs. The loader fills a table
 * from a runtime library or with stubs that do nothing, or takes the one from builtinFunctions(),
 * and its public entry points then call through the chosen table. Since calls go through without a
 * null check, a table must be completely filled before it is used.
 */
#pragma once

// The table of NDIlib_* functions that a backend serves. The list is written once (NOX_NDI_FUNCTIONS) and
// expanded into the table's members, the runtime loader's look-ups by name, the public entry points that
// dispatch through the table, and the exports of the built-in transport's own libndi.so.6.

#include "platform/ndi/NoxNdiLib.h"

// X(return type, name without the "NDIlib_" prefix, parameter list, argument list)
#define NOX_NDI_FUNCTIONS(X)                                                                                \
    X(bool, initialize, (void), ())                                                                         \
    X(void, destroy, (void), ())                                                                            \
    X(const char *, version, (void), ())                                                                    \
    X(bool, is_supported_CPU, (void), ())                                                                   \
    X(NDIlib_find_instance_t, find_create_v2, (const NDIlib_find_create_t *settings), (settings))           \
    X(void, find_destroy, (NDIlib_find_instance_t finder), (finder))                                        \
    X(const NDIlib_source_t *, find_get_current_sources, (NDIlib_find_instance_t finder, uint32_t * count), \
      (finder, count))                                                                                      \
    X(bool, find_wait_for_sources, (NDIlib_find_instance_t finder, uint32_t timeout), (finder, timeout))    \
    X(NDIlib_send_instance_t, send_create, (const NDIlib_send_create_t *settings), (settings))              \
    X(void, send_destroy, (NDIlib_send_instance_t sender), (sender))                                        \
    X(void, send_send_video_v2, (NDIlib_send_instance_t sender, const NDIlib_video_frame_v2_t *frame),      \
      (sender, frame))                                                                                      \
    X(void, send_send_audio_v3, (NDIlib_send_instance_t sender, const NDIlib_audio_frame_v3_t *frame),      \
      (sender, frame))                                                                                      \
    X(void, send_send_metadata, (NDIlib_send_instance_t sender, const NDIlib_metadata_frame_t *frame),      \
      (sender, frame))                                                                                      \
    X(NDIlib_frame_type_e, send_capture,                                                                    \
      (NDIlib_send_instance_t sender, NDIlib_metadata_frame_t * frame, uint32_t timeout),                   \
      (sender, frame, timeout))                                                                             \
    X(void, send_free_metadata, (NDIlib_send_instance_t sender, const NDIlib_metadata_frame_t *frame),      \
      (sender, frame))                                                                                      \
    X(bool, send_get_tally, (NDIlib_send_instance_t sender, NDIlib_tally_t * tally, uint32_t timeout),      \
      (sender, tally, timeout))                                                                             \
    X(int, send_get_no_connections, (NDIlib_send_instance_t sender, uint32_t timeout), (sender, timeout))   \
    X(const NDIlib_source_t *, send_get_source_name, (NDIlib_send_instance_t sender), (sender))             \
    X(NDIlib_recv_instance_t, recv_create_v3, (const NDIlib_recv_create_v3_t *settings), (settings))        \
    X(void, recv_destroy, (NDIlib_recv_instance_t receiver), (receiver))                                    \
    X(NDIlib_frame_type_e, recv_capture_v3,                                                                 \
      (NDIlib_recv_instance_t receiver, NDIlib_video_frame_v2_t * video, NDIlib_audio_frame_v3_t * audio,   \
       NDIlib_metadata_frame_t * metadata, uint32_t timeout),                                               \
      (receiver, video, audio, metadata, timeout))                                                          \
    X(void, recv_free_video_v2, (NDIlib_recv_instance_t receiver, const NDIlib_video_frame_v2_t *frame),    \
      (receiver, frame))                                                                                    \
    X(void, recv_free_audio_v3, (NDIlib_recv_instance_t receiver, const NDIlib_audio_frame_v3_t *frame),    \
      (receiver, frame))                                                                                    \
    X(void, recv_free_metadata, (NDIlib_recv_instance_t receiver, const NDIlib_metadata_frame_t *frame),    \
      (receiver, frame))                                                                                    \
    X(bool, recv_send_metadata, (NDIlib_recv_instance_t receiver, const NDIlib_metadata_frame_t *frame),    \
      (receiver, frame))                                                                                    \
    X(bool, recv_set_tally, (NDIlib_recv_instance_t receiver, const NDIlib_tally_t *tally),                 \
      (receiver, tally))                                                                                    \
    X(int, recv_get_no_connections, (NDIlib_recv_instance_t receiver), (receiver))

namespace nox::ndi {

/// One backend's NDIlib_* functions.
struct Functions {
// Turns a row into a pointer member that starts as null; the find_destroy row, for example,
// becomes `void(*find_destroy) (NDIlib_find_instance_t finder) = nullptr;`. The argument list is
// unused here and matters only where a call is forwarded, so its names must match the parameter
// names, in the same order. The null start lets a look-up that found nothing be told from one that
// succeeded. Copying a table copies just the pointers, so the library they point into has to stay
// loaded as long as any copy is in use.
#define NOX_NDI_MEMBER(ret, name, params, args) ret(*name) params = nullptr;
    // The rows are the struct's only members, so adding a row changes more than this type. The
    // loader then also demands the symbol "NDIlib_" plus the name from a runtime and rejects a
    // runtime without it, and it defines a public function that has to agree with the declaration
    // in NoxNdiLib.h. The loader assigns members by name, not by position, so the order of the
    // rows can change without mixing up functions.
    NOX_NDI_FUNCTIONS(NOX_NDI_MEMBER)
#undef NOX_NDI_MEMBER
};

/// The built-in transport's functions (platform/ndi/NoxNdiBuiltin.cpp).
const Functions &builtinFunctions();

}  // namespace nox::ndi
