// The built-in transport behind the NDIlib_* calls: handles are the endpoints themselves.

#include "platform/ndi/NoxNdiEndpoints.hh"
#include "platform/ndi/NoxNdiFunctions.hh"

namespace nox::ndi {

namespace {

// The cast undoes the one in send_create without any lookup or type check, so the handle must come
// from send_create and not have been through send_destroy yet. The receiver and finder casts below
// follow the same rule.
Sender *sender(NDIlib_send_instance_t instance) {
    return reinterpret_cast<Sender *>(instance);
}
Receiver *receiver(NDIlib_recv_instance_t instance) {
    return reinterpret_cast<Receiver *>(instance);
}
Finder *finder(NDIlib_find_instance_t instance) {
    return reinterpret_cast<Finder *>(instance);
}

namespace builtin {

// Has nothing to set up: each endpoint starts its own I/O thread, so no state is shared between
// this call and the create functions.
bool initialize(void) {
    return true;
}
// Ends no endpoint; each one lives until its own find_destroy, send_destroy or recv_destroy.
void destroy(void) {}
const char *version(void) {
    return "Glimmerpane built-in NDI transport 1.0 (protocol 1)";
}
bool is_supported_CPU(void) {
    return true;
}

// A null from create stays null through the cast, and the functions taking a handle accept that.
NDIlib_find_instance_t find_create_v2(const NDIlib_find_create_t *settings) {
    return reinterpret_cast<NDIlib_find_instance_t>(Finder::create(settings));
}
// Deleting null does nothing, so a null handle needs no check here or in the other two destroy
// functions.
void find_destroy(NDIlib_find_instance_t f) {
    delete finder(f);
}
const NDIlib_source_t *find_get_current_sources(NDIlib_find_instance_t f, uint32_t *count) {
    if (!f) {
        // Zeroed so that a caller looping up to the count doesn't read through the null list.
        if (count) *count = 0;
        return nullptr;
    }
    return finder(f)->currentSources(count);
}
bool find_wait_for_sources(NDIlib_find_instance_t f, uint32_t timeout) {
    // A null handle gives false at once, without waiting out the timeout.
    return f && finder(f)->waitForSources(timeout);
}

NDIlib_send_instance_t send_create(const NDIlib_send_create_t *settings) {
    return reinterpret_cast<NDIlib_send_instance_t>(Sender::create(settings));
}
void send_destroy(NDIlib_send_instance_t s) {
    delete sender(s);
}
void send_send_video_v2(NDIlib_send_instance_t s, const NDIlib_video_frame_v2_t *frame) {
    if (s) sender(s)->sendVideo(frame);
}
void send_send_audio_v3(NDIlib_send_instance_t s, const NDIlib_audio_frame_v3_t *frame) {
    if (s) sender(s)->sendAudio(frame);
}
void send_send_metadata(NDIlib_send_instance_t s, const NDIlib_metadata_frame_t *frame) {
    if (s) sender(s)->sendMetadata(frame);
}
NDIlib_frame_type_e send_capture(NDIlib_send_instance_t s, NDIlib_metadata_frame_t *frame, uint32_t timeout) {
    // For a null handle the answer is "no frame", given immediately; a caller polling in a loop
    // gets no pause from the timeout.
    return s ? sender(s)->capture(frame, timeout) : NDIlib_frame_type_none;
}
void send_free_metadata(NDIlib_send_instance_t s, const NDIlib_metadata_frame_t *frame) {
    if (s) sender(s)->freeMetadata(frame);
}
bool send_get_tally(NDIlib_send_instance_t s, NDIlib_tally_t *tally, uint32_t timeout) {
    return s && sender(s)->getTally(tally, timeout);
}
int send_get_no_connections(NDIlib_send_instance_t s, uint32_t timeout) {
    return s ? sender(s)->getConnections(timeout) : 0;
}
const NDIlib_source_t *send_get_source_name(NDIlib_send_instance_t s) {
    // Points into the Sender itself, so the result is valid only until send_destroy.
    return s ? sender(s)->sourceName() : nullptr;
}

NDIlib_recv_instance_t recv_create_v3(const NDIlib_recv_create_v3_t *settings) {
    return reinterpret_cast<NDIlib_recv_instance_t>(Receiver::create(settings));
}
void recv_destroy(NDIlib_recv_instance_t r) {
    delete receiver(r);
}
NDIlib_frame_type_e recv_capture_v3(NDIlib_recv_instance_t r, NDIlib_video_frame_v2_t *video,
                                    NDIlib_audio_frame_v3_t *audio, NDIlib_metadata_frame_t *metadata,
                                    uint32_t timeout) {
    return r ? receiver(r)->capture(video, audio, metadata, timeout) : NDIlib_frame_type_none;
}
void recv_free_video_v2(NDIlib_recv_instance_t r, const NDIlib_video_frame_v2_t *frame) {
    if (r) receiver(r)->freeVideo(frame);
}
void recv_free_audio_v3(NDIlib_recv_instance_t r, const NDIlib_audio_frame_v3_t *frame) {
    if (r) receiver(r)->freeAudio(frame);
}
void recv_free_metadata(NDIlib_recv_instance_t r, const NDIlib_metadata_frame_t *frame) {
    if (r) receiver(r)->freeMetadata(frame);
}
bool recv_send_metadata(NDIlib_recv_instance_t r, const NDIlib_metadata_frame_t *frame) {
    return r && receiver(r)->sendMetadata(frame);
}
bool recv_set_tally(NDIlib_recv_instance_t r, const NDIlib_tally_t *tally) {
    return r && receiver(r)->setTally(tally);
}
int recv_get_no_connections(NDIlib_recv_instance_t r) {
    return r ? receiver(r)->connections() : 0;
}

}  // namespace builtin

}  // namespace

const Functions &builtinFunctions() {
    // Filled by the first call, even when several threads make it at once; later calls return the
    // same table.
    static const Functions functions = [] {
        Functions f;
// Pairs each listed name with the function of that name above: send_create becomes f.send_create =
// &builtin::send_create. A name added to the list therefore needs a function in builtin, or this
// doesn't compile.
#define NOX_NDI_BUILTIN(ret, name, params, args) f.name = &builtin::name;
        NOX_NDI_FUNCTIONS(NOX_NDI_BUILTIN)
#undef NOX_NDI_BUILTIN
        return f;
    }();
    return functions;
}

}  // namespace nox::ndi
