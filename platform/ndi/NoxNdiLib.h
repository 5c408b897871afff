#pragma once

// The NDIlib_* C interface: the records, enums, four-character codes and functions that Glimmerpane and
// its tools call. Written from NDI's public documentation; the records keep the published x86-64 layout
// (field order, types, sizes), because the same declarations are used against the NDI runtime when it is
// installed. The functions are served by libNoxNdiPlatform, which dispatches them to the NDI runtime or to
// the built-in transport (see platform/ndi/NoxNdiPlatform.h and docs/ndi-protocol.md).

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define NOX_NDI_EXPORT __attribute__((visibility("default")))
#else
#define NOX_NDI_EXPORT
#endif

// ---- Opaque instances

typedef struct NDIlib_send_instance_type *NDIlib_send_instance_t;
typedef struct NDIlib_find_instance_type *NDIlib_find_instance_t;
typedef struct NDIlib_recv_instance_type *NDIlib_recv_instance_t;

// ---- Enums (all 32 bits wide: every one ends with a 0x7fffffff member)

typedef enum NDIlib_frame_type_e {
    NDIlib_frame_type_none = 0,
    NDIlib_frame_type_video = 1,
    NDIlib_frame_type_audio = 2,
    NDIlib_frame_type_metadata = 3,
    NDIlib_frame_type_error = 4,
    /// The settings of a receiver or a sender changed (for example its connection).
    NDIlib_frame_type_status_change = 100,
    NDIlib_frame_type_max = 0x7fffffff
} NDIlib_frame_type_e;

#define NDI_LIB_FOURCC(ch0, ch1, ch2, ch3)                                                           \
    ((uint32_t)(uint8_t)(ch0) | ((uint32_t)(uint8_t)(ch1) << 8) | ((uint32_t)(uint8_t)(ch2) << 16) | \
     ((uint32_t)(uint8_t)(ch3) << 24))

typedef enum NDIlib_FourCC_video_type_e {
    /// 4:2:2 Y'CbCr, 8 bits, Cb Y0 Cr Y1 byte order.
    NDIlib_FourCC_video_type_UYVY = NDI_LIB_FOURCC('U', 'Y', 'V', 'Y'),
    /// UYVY followed by an 8-bit alpha plane.
    NDIlib_FourCC_video_type_UYVA = NDI_LIB_FOURCC('U', 'Y', 'V', 'A'),
    NDIlib_FourCC_video_type_P216 = NDI_LIB_FOURCC('P', '2', '1', '6'),
    NDIlib_FourCC_video_type_PA16 = NDI_LIB_FOURCC('P', 'A', '1', '6'),
    NDIlib_FourCC_video_type_YV12 = NDI_LIB_FOURCC('Y', 'V', '1', '2'),
    NDIlib_FourCC_video_type_I420 = NDI_LIB_FOURCC('I', '4', '2', '0'),
    NDIlib_FourCC_video_type_NV12 = NDI_LIB_FOURCC('N', 'V', '1', '2'),
    /// 8 bits per channel, blue green red alpha in byte order.
    NDIlib_FourCC_video_type_BGRA = NDI_LIB_FOURCC('B', 'G', 'R', 'A'),
    /// As BGRA with the fourth byte unused (opaque).
    NDIlib_FourCC_video_type_BGRX = NDI_LIB_FOURCC('B', 'G', 'R', 'X'),
    NDIlib_FourCC_video_type_RGBA = NDI_LIB_FOURCC('R', 'G', 'B', 'A'),
    NDIlib_FourCC_video_type_RGBX = NDI_LIB_FOURCC('R', 'G', 'B', 'X'),
    NDIlib_FourCC_video_type_max = 0x7fffffff
} NDIlib_FourCC_video_type_e;

typedef enum NDIlib_FourCC_audio_type_e {
    /// Planar 32-bit float: one run of samples per channel, channels `channel_stride_in_bytes` apart.
    NDIlib_FourCC_audio_type_FLTP = NDI_LIB_FOURCC('F', 'L', 'T', 'p'),
    NDIlib_FourCC_audio_type_max = 0x7fffffff
} NDIlib_FourCC_audio_type_e;

typedef enum NDIlib_frame_format_type_e {
    NDIlib_frame_format_type_interleaved = 0,
    NDIlib_frame_format_type_progressive = 1,
    NDIlib_frame_format_type_field_0 = 2,
    NDIlib_frame_format_type_field_1 = 3,
    NDIlib_frame_format_type_max = 0x7fffffff
} NDIlib_frame_format_type_e;

typedef enum NDIlib_recv_bandwidth_e {
    NDIlib_recv_bandwidth_metadata_only = -10,
    NDIlib_recv_bandwidth_audio_only = 10,
    NDIlib_recv_bandwidth_lowest = 0,
    NDIlib_recv_bandwidth_highest = 100,
    NDIlib_recv_bandwidth_max = 0x7fffffff
} NDIlib_recv_bandwidth_e;

typedef enum NDIlib_recv_color_format_e {
    /// Frames without alpha as BGRX, with alpha as BGRA.
    NDIlib_recv_color_format_BGRX_BGRA = 0,
    /// Frames without alpha as UYVY, with alpha as BGRA.
    NDIlib_recv_color_format_UYVY_BGRA = 1,
    /// Frames without alpha as RGBX, with alpha as RGBA.
    NDIlib_recv_color_format_RGBX_RGBA = 2,
    /// Frames without alpha as UYVY, with alpha as RGBA.
    NDIlib_recv_color_format_UYVY_RGBA = 3,
    /// Whatever costs least: frames as the sender sent them.
    NDIlib_recv_color_format_fastest = 100,
    /// The best quality: frames as the sender sent them.
    NDIlib_recv_color_format_best = 101,
    NDIlib_recv_color_format_max = 0x7fffffff
} NDIlib_recv_color_format_e;

/// Asks the library to make a timecode from the current time.
static const int64_t NDIlib_send_timecode_synthesize = INT64_MAX;
/// A received frame's timestamp when the sender did not provide one.
static const int64_t NDIlib_recv_timestamp_undefined = INT64_MAX;

// ---- Records

/// One source on the network: its NDI name ("HOST (name)") and its address ("host:port").
typedef struct NDIlib_source_t {
    const char *p_ndi_name;
    union {
        const char *p_url_address;
        const char *p_ip_address;
    };
} NDIlib_source_t;

typedef struct NDIlib_video_frame_v2_t {
    int xres, yres;
    NDIlib_FourCC_video_type_e FourCC;
    /// Frame rate as a fraction; 0/0 when unknown.
    int frame_rate_N, frame_rate_D;
    /// Picture aspect ratio; 0 means square pixels (xres / yres).
    float picture_aspect_ratio;
    NDIlib_frame_format_type_e frame_format_type;
    /// In 100-nanosecond units; NDIlib_send_timecode_synthesize to have one made.
    int64_t timecode;
    /// The top row's first byte.
    uint8_t *p_data;
    union {
        /// Bytes from one row to the next (negative: rows go upward in memory); 0 means packed.
        int line_stride_in_bytes;
        int data_size_in_bytes;
    };
    /// Per-frame XML metadata or null.
    const char *p_metadata;
    /// In 100-nanosecond units since the Unix epoch; set by the library on receipt.
    int64_t timestamp;
} NDIlib_video_frame_v2_t;

typedef struct NDIlib_audio_frame_v3_t {
    int sample_rate;
    int no_channels;
    int no_samples;
    int64_t timecode;
    NDIlib_FourCC_audio_type_e FourCC;
    uint8_t *p_data;
    union {
        /// Bytes from one channel's first sample to the next channel's; 0 means no_samples * 4.
        int channel_stride_in_bytes;
        int data_size_in_bytes;
    };
    const char *p_metadata;
    int64_t timestamp;
} NDIlib_audio_frame_v3_t;

typedef struct NDIlib_metadata_frame_t {
    /// Bytes of the text including its terminating zero; 0 means "measure the text".
    int length;
    int64_t timecode;
    char *p_data;
} NDIlib_metadata_frame_t;

typedef struct NDIlib_tally_t {
    bool on_program;
    bool on_preview;
} NDIlib_tally_t;

typedef struct NDIlib_send_create_t {
    /// The source's name on this machine; the library reports it as "HOST (name)".
    const char *p_ndi_name;
    /// Comma-separated groups; null means the default group ("public").
    const char *p_groups;
    /// Pace send_video / send_audio to the frame rate / sample rate.
    bool clock_video, clock_audio;
} NDIlib_send_create_t;

typedef struct NDIlib_find_create_t {
    bool show_local_sources;
    /// Comma-separated groups to look in; null means "public".
    const char *p_groups;
    /// Comma-separated further hosts to ask for sources (host or host:port).
    const char *p_extra_ips;
} NDIlib_find_create_t;

typedef struct NDIlib_recv_create_v3_t {
    NDIlib_source_t source_to_connect_to;
    NDIlib_recv_color_format_e color_format;
    NDIlib_recv_bandwidth_e bandwidth;
    bool allow_video_fields;
    const char *p_ndi_recv_name;
} NDIlib_recv_create_v3_t;

// ---- Library

NOX_NDI_EXPORT bool NDIlib_initialize(void);
NOX_NDI_EXPORT void NDIlib_destroy(void);
NOX_NDI_EXPORT const char *NDIlib_version(void);
NOX_NDI_EXPORT bool NDIlib_is_supported_CPU(void);

// ---- Finder

NOX_NDI_EXPORT NDIlib_find_instance_t NDIlib_find_create_v2(const NDIlib_find_create_t *p_create_settings);
NOX_NDI_EXPORT void NDIlib_find_destroy(NDIlib_find_instance_t p_instance);
/// The sources seen now; the array belongs to the finder and stays valid until the next call or destroy.
NOX_NDI_EXPORT const NDIlib_source_t *NDIlib_find_get_current_sources(NDIlib_find_instance_t p_instance,
                                                                      uint32_t *p_no_sources);
/// Waits up to the timeout for the list of sources to change; true if it did.
NOX_NDI_EXPORT bool NDIlib_find_wait_for_sources(NDIlib_find_instance_t p_instance, uint32_t timeout_in_ms);

// ---- Sender

NOX_NDI_EXPORT NDIlib_send_instance_t NDIlib_send_create(const NDIlib_send_create_t *p_create_settings);
NOX_NDI_EXPORT void NDIlib_send_destroy(NDIlib_send_instance_t p_instance);
/// Returns when the library no longer needs the frame's data.
NOX_NDI_EXPORT void NDIlib_send_send_video_v2(NDIlib_send_instance_t p_instance,
                                              const NDIlib_video_frame_v2_t *p_video_data);
NOX_NDI_EXPORT void NDIlib_send_send_audio_v3(NDIlib_send_instance_t p_instance,
                                              const NDIlib_audio_frame_v3_t *p_audio_data);
NOX_NDI_EXPORT void NDIlib_send_send_metadata(NDIlib_send_instance_t p_instance,
                                              const NDIlib_metadata_frame_t *p_metadata);
/// Waits up to the timeout for a metadata frame sent by a receiver; free it with NDIlib_send_free_metadata.
NOX_NDI_EXPORT NDIlib_frame_type_e NDIlib_send_capture(NDIlib_send_instance_t p_instance,
                                                       NDIlib_metadata_frame_t *p_metadata,
                                                       uint32_t timeout_in_ms);
NOX_NDI_EXPORT void NDIlib_send_free_metadata(NDIlib_send_instance_t p_instance,
                                              const NDIlib_metadata_frame_t *p_metadata);
/// The tally (on program / on preview of any receiver); true if it changed since the last call. A
/// non-zero timeout waits up to that long for a change.
NOX_NDI_EXPORT bool NDIlib_send_get_tally(NDIlib_send_instance_t p_instance, NDIlib_tally_t *p_tally,
                                          uint32_t timeout_in_ms);
/// The number of connected receivers; a non-zero timeout waits up to that long for one to connect.
NOX_NDI_EXPORT int NDIlib_send_get_no_connections(NDIlib_send_instance_t p_instance, uint32_t timeout_in_ms);
NOX_NDI_EXPORT const NDIlib_source_t *NDIlib_send_get_source_name(NDIlib_send_instance_t p_instance);

// ---- Receiver

NOX_NDI_EXPORT NDIlib_recv_instance_t NDIlib_recv_create_v3(const NDIlib_recv_create_v3_t *p_create_settings);
NOX_NDI_EXPORT void NDIlib_recv_destroy(NDIlib_recv_instance_t p_instance);
/// Waits up to the timeout for a frame of a kind whose pointer is not null (frames of the other kinds
/// are dropped). Returns the kind of frame filled in, or NDIlib_frame_type_none.
NOX_NDI_EXPORT NDIlib_frame_type_e NDIlib_recv_capture_v3(NDIlib_recv_instance_t p_instance,
                                                          NDIlib_video_frame_v2_t *p_video_data,
                                                          NDIlib_audio_frame_v3_t *p_audio_data,
                                                          NDIlib_metadata_frame_t *p_metadata,
                                                          uint32_t timeout_in_ms);
NOX_NDI_EXPORT void NDIlib_recv_free_video_v2(NDIlib_recv_instance_t p_instance,
                                              const NDIlib_video_frame_v2_t *p_video_data);
NOX_NDI_EXPORT void NDIlib_recv_free_audio_v3(NDIlib_recv_instance_t p_instance,
                                              const NDIlib_audio_frame_v3_t *p_audio_data);
NOX_NDI_EXPORT void NDIlib_recv_free_metadata(NDIlib_recv_instance_t p_instance,
                                              const NDIlib_metadata_frame_t *p_metadata);
NOX_NDI_EXPORT bool NDIlib_recv_send_metadata(NDIlib_recv_instance_t p_instance,
                                              const NDIlib_metadata_frame_t *p_metadata);
NOX_NDI_EXPORT bool NDIlib_recv_set_tally(NDIlib_recv_instance_t p_instance, const NDIlib_tally_t *p_tally);
NOX_NDI_EXPORT int NDIlib_recv_get_no_connections(NDIlib_recv_instance_t p_instance);

#ifdef __cplusplus
}  // extern "C"
#endif

// ---- Layout checks (x86-64, LP64)

#if defined(__x86_64__) || defined(_M_X64)
#ifdef __cplusplus
#define NOX_NDI_STATIC_ASSERT static_assert
#else
#define NOX_NDI_STATIC_ASSERT _Static_assert
#endif
NOX_NDI_STATIC_ASSERT(sizeof(NDIlib_frame_type_e) == 4, "enum width");
NOX_NDI_STATIC_ASSERT(sizeof(NDIlib_FourCC_video_type_e) == 4, "enum width");
NOX_NDI_STATIC_ASSERT(sizeof(NDIlib_recv_bandwidth_e) == 4, "enum width");
NOX_NDI_STATIC_ASSERT(sizeof(NDIlib_source_t) == 16, "NDIlib_source_t");
NOX_NDI_STATIC_ASSERT(sizeof(NDIlib_video_frame_v2_t) == 72, "NDIlib_video_frame_v2_t");
NOX_NDI_STATIC_ASSERT(offsetof(NDIlib_video_frame_v2_t, FourCC) == 8, "NDIlib_video_frame_v2_t");
NOX_NDI_STATIC_ASSERT(offsetof(NDIlib_video_frame_v2_t, picture_aspect_ratio) == 20,
                      "NDIlib_video_frame_v2_t");
NOX_NDI_STATIC_ASSERT(offsetof(NDIlib_video_frame_v2_t, frame_format_type) == 24, "NDIlib_video_frame_v2_t");
NOX_NDI_STATIC_ASSERT(offsetof(NDIlib_video_frame_v2_t, timecode) == 32, "NDIlib_video_frame_v2_t");
NOX_NDI_STATIC_ASSERT(offsetof(NDIlib_video_frame_v2_t, p_data) == 40, "NDIlib_video_frame_v2_t");
NOX_NDI_STATIC_ASSERT(offsetof(NDIlib_video_frame_v2_t, line_stride_in_bytes) == 48,
                      "NDIlib_video_frame_v2_t");
NOX_NDI_STATIC_ASSERT(offsetof(NDIlib_video_frame_v2_t, p_metadata) == 56, "NDIlib_video_frame_v2_t");
NOX_NDI_STATIC_ASSERT(offsetof(NDIlib_video_frame_v2_t, timestamp) == 64, "NDIlib_video_frame_v2_t");
NOX_NDI_STATIC_ASSERT(sizeof(NDIlib_audio_frame_v3_t) == 64, "NDIlib_audio_frame_v3_t");
NOX_NDI_STATIC_ASSERT(offsetof(NDIlib_audio_frame_v3_t, timecode) == 16, "NDIlib_audio_frame_v3_t");
NOX_NDI_STATIC_ASSERT(offsetof(NDIlib_audio_frame_v3_t, FourCC) == 24, "NDIlib_audio_frame_v3_t");
NOX_NDI_STATIC_ASSERT(offsetof(NDIlib_audio_frame_v3_t, p_data) == 32, "NDIlib_audio_frame_v3_t");
NOX_NDI_STATIC_ASSERT(offsetof(NDIlib_audio_frame_v3_t, channel_stride_in_bytes) == 40,
                      "NDIlib_audio_frame_v3_t");
NOX_NDI_STATIC_ASSERT(offsetof(NDIlib_audio_frame_v3_t, p_metadata) == 48, "NDIlib_audio_frame_v3_t");
NOX_NDI_STATIC_ASSERT(offsetof(NDIlib_audio_frame_v3_t, timestamp) == 56, "NDIlib_audio_frame_v3_t");
NOX_NDI_STATIC_ASSERT(sizeof(NDIlib_metadata_frame_t) == 24, "NDIlib_metadata_frame_t");
NOX_NDI_STATIC_ASSERT(offsetof(NDIlib_metadata_frame_t, timecode) == 8, "NDIlib_metadata_frame_t");
NOX_NDI_STATIC_ASSERT(offsetof(NDIlib_metadata_frame_t, p_data) == 16, "NDIlib_metadata_frame_t");
NOX_NDI_STATIC_ASSERT(sizeof(NDIlib_tally_t) == 2, "NDIlib_tally_t");
NOX_NDI_STATIC_ASSERT(sizeof(NDIlib_send_create_t) == 24, "NDIlib_send_create_t");
NOX_NDI_STATIC_ASSERT(offsetof(NDIlib_send_create_t, clock_video) == 16, "NDIlib_send_create_t");
NOX_NDI_STATIC_ASSERT(offsetof(NDIlib_send_create_t, clock_audio) == 17, "NDIlib_send_create_t");
NOX_NDI_STATIC_ASSERT(sizeof(NDIlib_find_create_t) == 24, "NDIlib_find_create_t");
NOX_NDI_STATIC_ASSERT(offsetof(NDIlib_find_create_t, p_groups) == 8, "NDIlib_find_create_t");
NOX_NDI_STATIC_ASSERT(offsetof(NDIlib_find_create_t, p_extra_ips) == 16, "NDIlib_find_create_t");
NOX_NDI_STATIC_ASSERT(sizeof(NDIlib_recv_create_v3_t) == 40, "NDIlib_recv_create_v3_t");
NOX_NDI_STATIC_ASSERT(offsetof(NDIlib_recv_create_v3_t, color_format) == 16, "NDIlib_recv_create_v3_t");
NOX_NDI_STATIC_ASSERT(offsetof(NDIlib_recv_create_v3_t, bandwidth) == 20, "NDIlib_recv_create_v3_t");
NOX_NDI_STATIC_ASSERT(offsetof(NDIlib_recv_create_v3_t, allow_video_fields) == 24, "NDIlib_recv_create_v3_t");
NOX_NDI_STATIC_ASSERT(offsetof(NDIlib_recv_create_v3_t, p_ndi_recv_name) == 32, "NDIlib_recv_create_v3_t");
#undef NOX_NDI_STATIC_ASSERT
#endif
