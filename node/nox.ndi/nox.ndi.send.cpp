// The node class "nox.ndi.send" (Send NDI Video): see node/nox.ndi/nox.ndi.send.h.

#include "node/nox.ndi/nox.ndi.send.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "node/nox.ndi/NoxNdiPublishing.hh"
#include "node/nox.ndi/NoxNdiSendVideo.hh"
#include "platform/app/NoxApp.h"
#include "platform/dispatch/NoxDispatch.h"
#include "platform/heap/NoxHeap.h"
#include "platform/log/NoxLogLimiter.hh"
#include "platform/log/NoxThreadSafety.hh"
#include "platform/ndi/NoxNdiLib.h"
#include "runtime/core/NoxTelemetry.h"
#include "type/NoxAudioSamples.h"

extern "C" {
const char *nox_ndi_send__moduleDetails =
    "{ \"title\" : \"Send NDI Video\", \"keywords\" : [ \"ndi\", \"network\", \"output\", \"stream\", "
    "\"video\", \"audio\", \"metadata\", \"tally\", \"source\", \"send\" ], \"version\" : \"1.0.0\", "
    "\"dependencies\" : [ \"NoxApp\", \"NoxNdi\" ], \"node\" : { \"exampleCompositions\" : [ ] } }";
}

/// The instance data. Which thread touches what:
/// - the node functions run one at a time (under the node's lock);
/// - the listener thread runs its passes holding `senderSemaphore`;
/// - the trigger fields are touched only inside blocks on `triggerQueue`.
struct nox_ndi_send_Instance {
    /// Held while a sender is destroyed and for a whole listener pass.
    NoxDispatchSemaphore senderSemaphore = nullptr;
    /// The current sender or null. Written by the node functions, read by the listener (which uses it
    /// only while holding `senderSemaphore`, so it is never destroyed under the listener's feet).
    std::atomic<NDIlib_send_instance_t> sender{nullptr};

    /// The listener thread, when it started.
    pthread_t listenerThread{};
    bool hasListenerThread = false;
    /// Asks the listener to end; it looks at its sleep and after each pass, never while holding
    /// `senderSemaphore`. Guarded by `listenerMutex`, which the sleep waits on.
    nox::Mutex listenerMutex;
    bool listenerCancelled NOX_GUARDED_BY(listenerMutex) = false;
    std::condition_variable listenerWake;

    /// The name and groups the current sender was made for (retained); node functions only.
    NoxText sourceName = nullptr;
    NoxList_NoxText sourceGroups = nullptr;
    /// The name and groups ("name\ngroups") a sender last couldn't be made for, and when it may be tried
    /// again: a refused name is logged once and retried at most once a second, not on every frame. Node
    /// functions only.
    std::string failedFor;
    std::chrono::steady_clock::time_point retryAt;

    /// Report the current state on the next pass even if unchanged. Set by the node functions when a
    /// sender is made; cleared by the listener (on `triggerQueue`) once the trigger has fired.
    std::atomic<bool> forceTallyProgram{false}, forceTallyPreview{false}, forceConnections{false};
    /// What the listener saw last; listener only.
    bool lastTallyProgram = false, lastTallyPreview = false;
    int32_t lastConnections = 0;

    /// Guards the four triggers; the triggers fire on it.
    NoxDispatchQueue triggerQueue = nullptr;
    nox_ndi_send_TreeTrigger receivedMetadata = nullptr;
    nox_ndi_send_BooleanTrigger tallyProgramChanged = nullptr;
    nox_ndi_send_BooleanTrigger tallyPreviewChanged = nullptr;
    nox_ndi_send_IntegerTrigger connectionsChanged = nullptr;

    /// Reads images back for sending; node functions only.
    nox::ndi::SendVideo video;

    /// Metadata texts from receivers waiting to be parsed: the listener queues them and goes on, the
    /// metadata thread parses them and fires `receivedMetadata`. Past metadataQueueBound waiting, a new text
    /// is dropped and counted. Guarded by `metadataMutex`.
    nox::Mutex metadataMutex;
    std::deque<std::string> metadataQueue NOX_GUARDED_BY(metadataMutex);
    size_t metadataQueuedBytes NOX_GUARDED_BY(metadataMutex) = 0;
    uint64_t metadataDropped NOX_GUARDED_BY(metadataMutex) = 0;
    bool metadataCancelled NOX_GUARDED_BY(metadataMutex) = false;
    std::condition_variable metadataWake;
    std::thread metadataThread;
    /// What receivers' metadata makes the node log (texts dropped, texts that aren't XML, libxml2's
    /// lines about them), rate-limited; any thread.
    std::unique_ptr<nox::log::Limiter> metadataDrops, metadataErrors;
};

namespace {

constexpr auto kListenerInterval = std::chrono::milliseconds(100);
/// Texts from receivers waiting to be parsed, at most, and their bytes at most.
constexpr size_t metadataQueueBound = 16;
constexpr size_t metadataQueueBytes = size_t{4} << 20;
/// Nodes a tree from a receiver's text may hold, at most. A 1 MiB text of small elements would make a
/// tree of 100,000 nodes, some 40 MB in libxml2's form, and a receiver may send four of them a second;
/// metadata that receivers send (tally, control and status messages) holds a few dozen.
constexpr size_t metadataNodeBound = 10000;
constexpr uint32_t kCaptureTimeoutMs = 100;
/// Linux keeps 15 bytes of a thread's name.
constexpr char kListenerThreadName[] = "nox.ndi.send.listener";

void stopMetadataThread(nox_ndi_send_Instance *instance) {
    if (!instance->metadataThread.joinable()) return;
    {
        nox::Lock lock(instance->metadataMutex);
        instance->metadataCancelled = true;
    }
    instance->metadataWake.notify_all();
    instance->metadataThread.join();
}

void freeInstance(void *value) {
    auto *instance = static_cast<nox_ndi_send_Instance *>(value);
    stopMetadataThread(instance);
    instance->~nox_ndi_send_Instance();
    free(instance);
}

void destroySender(nox_ndi_send_Instance *instance) {
    NDIlib_send_instance_t sender = instance->sender.exchange(nullptr);
    if (!sender) return;
    NoxDispatchSemaphore_wait(instance->senderSemaphore, NOX_DISPATCH_TIME_FOREVER);
    NDIlib_send_destroy(sender);
    NoxDispatchSemaphore_signal(instance->senderSemaphore);
}

/// `text` for a log line: at most 256 bytes of it, then its full length.
std::string shortened(const char *text) {
    constexpr size_t most = 256;
    const size_t length = text ? strlen(text) : 0;
    if (length <= most) return text ? text : "";
    size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text, cut) + "... (" + std::to_string(length) + " bytes)";
}

/// Makes the sender for the name and groups, unless the current one was made for them.
void nox_ndi_send_update(nox_ndi_send_Instance *instance, NoxText name, NoxList_NoxText groups) {
    if (!instance) return;
    // Without a sender (none made yet, or the last attempt failed) there is always something to do, even for
    // a name and groups equal to the stored ones (both null at first).
    if (instance->sender.load() && NoxText_areEqual(instance->sourceName, name) &&
        NoxList_NoxText_areEqual(instance->sourceGroups, groups))
        return;

    destroySender(instance);
    instance->forceTallyProgram = true;
    instance->forceTallyPreview = true;
    instance->forceConnections = true;

    NDIlib_send_create_t settings{};
    char *applicationName = nullptr;
    const char *ndiName = name;
    if (!NoxText_isPopulated(name)) {
        applicationName = NoxApp_getName();
        ndiName = applicationName;
    }
    NoxText groupsText = nullptr;
    if (NoxListGetCount_NoxText(groups) > 0) {
        groupsText = NoxText_appendWithSeparator(groups, ",", false);
        NoxText_retain(groupsText);
    }
    settings.p_ndi_name = ndiName;
    settings.p_groups = groupsText;
    settings.clock_video = false;
    settings.clock_audio = false;

    const std::string attempt = std::string(ndiName ? ndiName : "") + "\n" + (groupsText ? groupsText : "");
    const auto now = std::chrono::steady_clock::now();
    const bool retry = attempt == instance->failedFor;
    if (retry && now < instance->retryAt) {
        NoxText_release(groupsText);
        free(applicationName);
        return;
    }
    if (!retry)
        NOX_LOG(NoxLogInfo, "Creating sender: name \"%s\", groups \"%s\"", shortened(ndiName).c_str(),
                shortened(groupsText).c_str());
    NDIlib_send_instance_t sender = NDIlib_send_create(&settings);
    if (!sender) {
        // Most likely the name is taken on this machine: try once more under the name and our process id.
        const size_t size = strlen(ndiName ? ndiName : "") + 24;
        char *pidName = static_cast<char *>(malloc(size));
        if (pidName) {
            snprintf(pidName, size, "%s %d", ndiName ? ndiName : "", static_cast<int>(getpid()));
            settings.p_ndi_name = pidName;
            if (!retry)
                NOX_LOG(NoxLogInfo, "Creating sender: name \"%s\", groups \"%s\"", shortened(pidName).c_str(),
                        shortened(groupsText).c_str());
            sender = NDIlib_send_create(&settings);
            free(pidName);
        }
    }
    if (!sender) {
        // Once per name and groups, in the log and to the runner; the next try waits a second.
        if (!retry) {
            NOX_LOG(NoxLogError, "Couldn't create NDI sender.");
            const std::string failure = "Couldn't create NDI sender: name \"" + shortened(ndiName) +
                                        "\", groups \"" + shortened(groupsText) + "\".";
            noxReportNodeFailure(failure.c_str());
        }
        instance->failedFor = attempt;
        instance->retryAt = now + std::chrono::seconds(1);
        NoxText_release(instance->sourceName);
        NoxList_NoxText_release(instance->sourceGroups);
        instance->sourceName = nullptr;
        instance->sourceGroups = nullptr;
        NoxText_release(groupsText);
        free(applicationName);
        return;
    }

    instance->sender.store(sender);
    instance->failedFor.clear();
    NoxText_release(groupsText);
    free(applicationName);
    NoxText_retain(name);
    NoxList_NoxText_retain(groups);
    NoxText_release(instance->sourceName);
    NoxList_NoxText_release(instance->sourceGroups);
    instance->sourceName = name;
    instance->sourceGroups = groups;
    const NDIlib_source_t *source = NDIlib_send_get_source_name(sender);
    NOX_LOG(NoxLogInfo, "    Actual name: \"%s\"", source && source->p_ndi_name ? source->p_ndi_name : "");
}

/// Sleeps one interval; true when the listener was cancelled (before or during the sleep).
bool sleepUnlessCancelled(nox_ndi_send_Instance *instance) {
    nox::Lock lock(instance->listenerMutex);
    return instance->listenerWake.wait_for(
        lock.native(), kListenerInterval,
        [&]() NOX_REQUIRES(instance->listenerMutex) { return instance->listenerCancelled; });
}

bool isCancelled(nox_ndi_send_Instance *instance) {
    nox::Lock lock(instance->listenerMutex);
    return instance->listenerCancelled;
}

/// libxml2's errors on the metadata thread, which parses only what peers sent: through the limiter.
void limitedXmlError(void *context, const xmlError *error) {
    auto *instance = static_cast<nox_ndi_send_Instance *>(context);
    if (!instance || !error) return;
    std::string message = error->message ? error->message : "";
    if (!message.empty() && message.back() == '\n') message.pop_back();
    NOX_LOG_LIMITED(*instance->metadataErrors, NoxLogWarning, "Metadata from a receiver: %s (line %i).",
                    message.c_str(), error->line);
}

/// Hands the handler to libxml2 whether it takes a constant error or not.
template <typename Error>
void forwardXmlError(void *context, Error error) {
    limitedXmlError(context, error);
}

/// Whether `text` is well-formed XML, read without network access, without loading external entities and
/// without building a document; libxml2's lines about it go to the calling thread's handler. `nodes` gets
/// about as many as the tree would hold: elements, attributes, runs of text, comments, instructions.
bool isWellFormed(const std::string &text, size_t &nodes) {
    xmlSAXHandler sax;
    memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = [](void *count, const xmlChar *, const xmlChar *, const xmlChar *, int,
                            const xmlChar **, int attributes, int, const xmlChar **) {
        *static_cast<size_t *>(count) += 1 + static_cast<size_t>(std::max(attributes, 0));
    };
    sax.characters =
        sax.cdataBlock = [](void *count, const xmlChar *, int) { ++*static_cast<size_t *>(count); };
    sax.comment = [](void *count, const xmlChar *) { ++*static_cast<size_t *>(count); };
    sax.processingInstruction = [](void *count, const xmlChar *, const xmlChar *) {
        ++*static_cast<size_t *>(count);
    };
    nodes = 0;
    return xmlSAXUserParseMemory(&sax, &nodes, text.data(), static_cast<int>(text.size())) == 0;
}

/// The metadata thread: parses what receivers sent, one text at a time, and fires `receivedMetadata`.
void metadataLoop(nox_ndi_send_Instance *instance) {
    char threadName[16] = "nox.ndi.send.md";
    pthread_setname_np(pthread_self(), threadName);
    // Everything libxml2 reports on this thread comes from a peer's text.
    xmlSetStructuredErrorFunc(instance, forwardXmlError);
    for (;;) {
        std::string text;
        {
            nox::Lock lock(instance->metadataMutex);
            instance->metadataWake.wait(lock.native(), [&]() NOX_REQUIRES(instance->metadataMutex) {
                return instance->metadataCancelled || !instance->metadataQueue.empty();
            });
            if (instance->metadataCancelled) return;
            text = std::move(instance->metadataQueue.front());
            instance->metadataQueue.pop_front();
            instance->metadataQueuedBytes -= text.size();
        }
        NOX_LOG_LIMITED_FLUSH(*instance->metadataDrops, NoxLogWarning);
        NOX_LOG_LIMITED_FLUSH(*instance->metadataErrors, NoxLogWarning);
        // A text that isn't XML arrives as the empty tree, without the tree reader's own lines about it; so
        // does one that would make a tree of more than metadataNodeBound nodes.
        size_t nodes = 0;
        const bool wellFormed = isWellFormed(text, nodes);
        if (!wellFormed)
            NOX_LOG_LIMITED(*instance->metadataErrors, NoxLogWarning,
                            "Metadata from a receiver isn't well-formed XML (%zu bytes).", text.size());
        else if (nodes > metadataNodeBound)
            NOX_LOG_LIMITED(*instance->metadataErrors, NoxLogWarning,
                            "Metadata from a receiver has more than %zu elements, attributes and other nodes "
                            "(%zu bytes): not read.",
                            metadataNodeBound, text.size());
        const bool readable = wellFormed && nodes <= metadataNodeBound;
        NoxDispatch_sync(instance->triggerQueue, [&] {
            if (!instance->receivedMetadata) return;
            NoxTree tree = readable ? NoxTree_makeFromXmlText(text.c_str(), false) : NoxTree_makeEmpty();
            // Held for the call; the trigger keeps its own reference, so a tree nobody kept goes here.
            NoxTree_retain(tree);
            instance->receivedMetadata(tree);
            NoxTree_release(tree);
        });
    }
}

/// One pass over the sender, with `senderSemaphore` held.
void listenOnce(nox_ndi_send_Instance *instance, NDIlib_send_instance_t sender) {
    // Metadata a receiver sent: queued for the metadata thread, so that parsing never holds up the pass.
    NDIlib_metadata_frame_t metadata{};
    if (NDIlib_send_capture(sender, &metadata, kCaptureTimeoutMs) == NDIlib_frame_type_metadata) {
        bool dropped = false;
        {
            nox::Lock lock(instance->metadataMutex);
            const size_t length = metadata.p_data ? strlen(metadata.p_data) : 0;
            if (instance->metadataQueue.size() >= metadataQueueBound ||
                (!instance->metadataQueue.empty() &&
                 instance->metadataQueuedBytes + length > metadataQueueBytes)) {
                ++instance->metadataDropped;
                dropped = true;
            } else {
                instance->metadataQueue.emplace_back(metadata.p_data ? metadata.p_data : "");
                instance->metadataQueuedBytes += length;
            }
        }
        if (dropped)
            NOX_LOG_LIMITED(*instance->metadataDrops, NoxLogWarning,
                            "Metadata from a receiver dropped: %zu texts or %zu MiB are waiting to be read "
                            "already.",
                            metadataQueueBound, metadataQueueBytes >> 20);
        else
            instance->metadataWake.notify_one();
        NDIlib_send_free_metadata(sender, &metadata);
    }

    // Tally.
    NDIlib_tally_t tally{};
    const bool tallyChanged = NDIlib_send_get_tally(sender, &tally, 0);
    if (tallyChanged || instance->forceTallyProgram || instance->forceTallyPreview) {
        if (tally.on_program != instance->lastTallyProgram || instance->forceTallyProgram)
            NoxDispatch_sync(instance->triggerQueue, [&] {
                if (!instance->tallyProgramChanged) return;
                instance->tallyProgramChanged(tally.on_program);
                instance->forceTallyProgram = false;
            });
        if (tally.on_preview != instance->lastTallyPreview || instance->forceTallyPreview)
            NoxDispatch_sync(instance->triggerQueue, [&] {
                if (!instance->tallyPreviewChanged) return;
                instance->tallyPreviewChanged(tally.on_preview);
                instance->forceTallyPreview = false;
            });
        instance->lastTallyProgram = tally.on_program;
        instance->lastTallyPreview = tally.on_preview;
    }

    // Connections.
    const int32_t connections = NDIlib_send_get_no_connections(sender, 0);
    if (connections != instance->lastConnections || instance->forceConnections) {
        NoxDispatch_sync(instance->triggerQueue, [&] {
            if (!instance->connectionsChanged) return;
            instance->connectionsChanged(static_cast<NoxInteger>(connections));
            instance->forceConnections = false;
        });
        instance->lastConnections = connections;
    }
}

void *nox_ndi_send_listener(void *value) {
    auto *instance = static_cast<nox_ndi_send_Instance *>(value);
    char threadName[16] = {};
    memcpy(threadName, kListenerThreadName, sizeof threadName - 1);
    pthread_setname_np(pthread_self(), threadName);
    for (;;) {
        if (!instance->sender.load()) {
            if (sleepUnlessCancelled(instance)) return nullptr;
            continue;
        }
        NoxDispatchSemaphore_wait(instance->senderSemaphore, NOX_DISPATCH_TIME_FOREVER);
        NDIlib_send_instance_t sender = instance->sender.load();
        if (sender) listenOnce(instance, sender);
        NoxDispatchSemaphore_signal(instance->senderSemaphore);
        if (isCancelled(instance)) return nullptr;
    }
}

void sendAudioFrame(NDIlib_send_instance_t sender, NoxList_NoxAudioSamples channels) {
    const unsigned long count = NoxListGetCount_NoxAudioSamples(channels);
    if (count == 0) return;
    const size_t samplesPerChannel = static_cast<size_t>(NoxAudioSamples_bufferSize);
    if (count > static_cast<unsigned long>(INT32_MAX)) return;
    float *buffer = static_cast<float *>(calloc(count * samplesPerChannel, sizeof(float)));
    if (!buffer) {
        NOX_LOG(NoxLogError, "Couldn't allocate audio for %lu channels.", count);
        return;
    }
    const NoxAudioSamples *items = NoxListGetData_NoxAudioSamples(channels);
    for (unsigned long i = 0; i < count; ++i) {
        const NoxAudioSamples &item = items[i];
        if (!item.samples || item.sampleCount <= 0) continue;  // a silent channel
        // An item shorter than a buffer is read as far as it goes; the rest stays silent.
        const size_t available = std::min(samplesPerChannel, static_cast<size_t>(item.sampleCount));
        float *channel = buffer + i * samplesPerChannel;
        for (size_t s = 0; s < available; ++s) channel[s] = static_cast<float>(item.samples[s]);
    }
    NDIlib_audio_frame_v3_t frame{};
    frame.sample_rate = static_cast<int>(NoxAudioSamples_sampleRate);
    frame.no_channels = static_cast<int>(count);
    frame.no_samples = static_cast<int>(samplesPerChannel);
    frame.timecode = NDIlib_send_timecode_synthesize;
    frame.FourCC = NDIlib_FourCC_audio_type_FLTP;
    frame.p_data = reinterpret_cast<uint8_t *>(buffer);
    frame.channel_stride_in_bytes = static_cast<int>(samplesPerChannel * sizeof(float));
    frame.p_metadata = nullptr;
    frame.timestamp = 0;
    NDIlib_send_send_audio_v3(sender, &frame);
    free(buffer);
}

void sendMetadataFrame(NDIlib_send_instance_t sender, NoxTree tree) {
    NoxText xml = NoxTree_serializeAsXml(tree, false);
    NoxText_retain(xml);
    NDIlib_metadata_frame_t frame{};
    frame.length = 0;  // the library measures the text
    frame.timecode = NDIlib_send_timecode_synthesize;
    frame.p_data = const_cast<char *>(xml ? xml : "");
    NDIlib_send_send_metadata(sender, &frame);
    NoxText_release(xml);
}

}  // namespace

extern "C" {

nox_ndi_send_Instance *nox_ndi_send__nodeInstanceInit(NoxText sourceName, NoxList_NoxText sourceGroups) {
    if (!NDIlib_is_supported_CPU()) {
        NOX_LOG(NoxLogError, "NDI isn't available on this CPU.");
        return nullptr;
    }
    void *memory = calloc(1, sizeof(nox_ndi_send_Instance));
    if (!memory) return nullptr;
    auto *instance = new (memory) nox_ndi_send_Instance;
    NoxRegister(instance, freeInstance);
    instance->triggerQueue = NoxDispatchQueue_createSerial("nox.ndi.send");
    instance->senderSemaphore = NoxDispatchSemaphore_create(1);
    instance->metadataDrops = std::make_unique<nox::log::Limiter>("Metadata from receivers dropped");
    instance->metadataErrors = std::make_unique<nox::log::Limiter>("Metadata from receivers that isn't XML");
    instance->metadataThread = std::thread(metadataLoop, instance);

    const int error = pthread_create(&instance->listenerThread, nullptr, nox_ndi_send_listener, instance);
    if (error != 0)
        NOX_LOG(NoxLogError, "Couldn't create listener thread: %s", strerror(error));
    else
        instance->hasListenerThread = true;

    nox_ndi_send_update(instance, sourceName, sourceGroups);
    return instance;
}

void nox_ndi_send__nodeInstanceTriggerStart(nox_ndi_send_Instance **instanceCell,
                                            nox_ndi_send_TreeTrigger receivedMetadata,
                                            nox_ndi_send_BooleanTrigger tallyProgramChanged,
                                            nox_ndi_send_BooleanTrigger tallyPreviewChanged,
                                            nox_ndi_send_IntegerTrigger connectionsChanged) {
    nox_ndi_send_Instance *instance = instanceCell ? *instanceCell : nullptr;
    if (!instance) return;
    NoxDispatch_sync(instance->triggerQueue, [&] {
        instance->receivedMetadata = receivedMetadata;
        instance->tallyProgramChanged = tallyProgramChanged;
        instance->tallyPreviewChanged = tallyPreviewChanged;
        instance->connectionsChanged = connectionsChanged;
    });
}

void nox_ndi_send__nodeInstanceTriggerUpdate(nox_ndi_send_Instance **instanceCell, NoxText sourceName,
                                             NoxList_NoxText sourceGroups) {
    nox_ndi_send_update(instanceCell ? *instanceCell : nullptr, sourceName, sourceGroups);
}

void nox_ndi_send__nodeInstanceEvent(nox_ndi_send_Instance **instanceCell, NoxImage sendImage,
                                     bool sendImageEvent, NoxList_NoxAudioSamples sendAudio,
                                     bool sendAudioEvent, NoxTree sendMetadata, bool sendMetadataEvent,
                                     NoxText sourceName, NoxList_NoxText sourceGroups) {
    nox_ndi_send_Instance *instance = instanceCell ? *instanceCell : nullptr;
    if (!instance) return;
    nox_ndi_send_update(instance, sourceName, sourceGroups);
    // Only the node's own functions change the sender, and they don't run while this one does.
    NDIlib_send_instance_t sender = instance->sender.load();

    if (sendImageEvent && sendImage && sender) {
        if (!instance->video.send(sender, sendImage)) return;  // not readable: nothing goes out
        nox::ndi::notePublished(instance, sender, instance->sourceGroups, sendImage->pixelsWide,
                                sendImage->pixelsHigh);
    }
    if (sendAudioEvent && sendAudio && sender) sendAudioFrame(sender, sendAudio);
    if (sendMetadataEvent && sender) sendMetadataFrame(sender, sendMetadata);
}

void nox_ndi_send__nodeInstanceTriggerStop(nox_ndi_send_Instance **instanceCell) {
    nox_ndi_send_Instance *instance = instanceCell ? *instanceCell : nullptr;
    if (!instance) return;
    NoxDispatch_sync(instance->triggerQueue, [&] {
        instance->receivedMetadata = nullptr;
        instance->tallyProgramChanged = nullptr;
        instance->tallyPreviewChanged = nullptr;
        instance->connectionsChanged = nullptr;
    });
}

void nox_ndi_send__nodeInstanceFini(nox_ndi_send_Instance **instanceCell) {
    nox_ndi_send_Instance *instance = instanceCell ? *instanceCell : nullptr;
    if (!instance) return;
    // The sender goes first, after any listener pass in progress; then the listener, at its sleep.
    destroySender(instance);
    nox::ndi::forgetPublished(instance);
    if (instance->hasListenerThread) {
        {
            nox::Lock lock(instance->listenerMutex);
            instance->listenerCancelled = true;
        }
        instance->listenerWake.notify_all();
        pthread_join(instance->listenerThread, nullptr);
        instance->hasListenerThread = false;
    }
    stopMetadataThread(instance);
    instance->video.clear();
    NoxDispatchQueue_release(instance->triggerQueue);
    instance->triggerQueue = nullptr;
    NoxDispatchSemaphore_release(instance->senderSemaphore);
    instance->senderSemaphore = nullptr;
    NoxText_release(instance->sourceName);
    NoxList_NoxText_release(instance->sourceGroups);
    instance->sourceName = nullptr;
    instance->sourceGroups = nullptr;
}

}  // extern "C"
