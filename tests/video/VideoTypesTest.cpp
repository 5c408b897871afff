// The media value types: input devices (JSON, summaries, equality, order, the list), audio samples
// (JSON, summaries, emptiness, the list) and video frames (JSON and interprocess forms, summaries,
// equality and order, references to the image).

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/heap/NoxHeap.h"
#include "tests/support/Values.h"
#include "type/NoxAudioSamples.h"
#include "type/NoxVideoFrame.h"
#include "type/NoxVideoInputDevice.h"
#include "type/list/NoxList_NoxAudioSamples.h"
#include "type/list/NoxList_NoxVideoInputDevice.h"

namespace {

using test_support::take;

/// Drops a value made with count zero.
void drop(NoxVideoInputDevice device) {
    // The value's texts start at count zero, so a retain must come before the release: it lifts
    // each count to 1 and the release brings it back to zero, which frees the text. The struct is
    // passed by value but its text pointers are shared, so the caller's `id` and `name` can't be
    // read afterwards.
    NoxVideoInputDevice_retain(device);
    NoxVideoInputDevice_release(device);
}

// ---- Input devices

struct DeviceCase {
    // Also the trace label, so a failure shows which input it came from.
    const char *json;
    NoxVideoInputDevice_MatchType matchType;
    const char *id;    // nullptr: a null text
    const char *name;  // nullptr: a null text
    const char *summary;
};

// A missing key and an explicit null differ: without `id` the text is empty, while `"id":null`
// gives a null pointer. Input that isn't an object, and a match type in the wrong case such as
// `"ID"`, fall back to matching by id, then name.
TEST(NoxVideoInputDevice, ReadsJsonAndSummarises) {
    // The summary looks at the texts first: with both empty it is "Default device", even for a
    // match by id. Otherwise the match type picks the wording, so `{"id":"usb:1"}` is described by
    // its empty name, and a match by id shows its id even when that is empty.
    const DeviceCase cases[] = {
        {"null", NoxVideoInputDevice_MatchIdThenName, "", "", "Default device"},
        {"{}", NoxVideoInputDevice_MatchIdThenName, "", "", "Default device"},
        {"\"not an object\"", NoxVideoInputDevice_MatchIdThenName, "", "", "Default device"},
        {R"({"matchType":"ID"})", NoxVideoInputDevice_MatchIdThenName, "", "", "Default device"},
        {R"({"matchType":"id"})", NoxVideoInputDevice_MatchId, "", "", "Default device"},
        {R"({"matchType":"id-name","id":"","name":"Cam"})", NoxVideoInputDevice_MatchIdThenName, "", "Cam",
         "Device with name \"Cam\""},
        {R"({"matchType":"id","id":"","name":"Cam"})", NoxVideoInputDevice_MatchId, "", "Cam",
         "Device with ID \"\" (\"Cam\")"},
        {R"({"matchType":"id","id":"usb:046d:0825","name":"Webcam"})", NoxVideoInputDevice_MatchId,
         "usb:046d:0825", "Webcam", "Device with ID \"usb:046d:0825\" (\"Webcam\")"},
        {R"({"id":"usb:1"})", NoxVideoInputDevice_MatchIdThenName, "usb:1", "", "Device with name \"\""},
        {R"({"id":null,"name":"Cam"})", NoxVideoInputDevice_MatchIdThenName, nullptr, "Cam",
         "Device with name \"Cam\""},
    };
    for (const DeviceCase &c : cases) {
        SCOPED_TRACE(c.json);
        NoxVideoInputDevice device = NoxVideoInputDevice_makeFromString(c.json);
        EXPECT_EQ(device.matchType, c.matchType);
        // A null expectation asks for a null pointer, not for an empty text, so the two outcomes
        // can't pass for each other.
        if (c.id)
            EXPECT_STREQ(device.id, c.id);
        else
            EXPECT_EQ(device.id, nullptr);
        if (c.name)
            EXPECT_STREQ(device.name, c.name);
        else
            EXPECT_EQ(device.name, nullptr);
        // Has to come before the drop, which frees the texts the summary is made from.
        EXPECT_EQ(take(NoxVideoInputDevice_getSummary(device)), c.summary);
        drop(device);
    }
}

// Each form is both the input and the expected output, so it must be spelled exactly as the writer
// spells it: no spaces, and the keys in the order matchType, id, name. The last form shows that a
// null text is written as null and not as "".
TEST(NoxVideoInputDevice, WritesCompactJsonInKeyOrder) {
    const char *forms[] = {
        R"({"matchType":"id","id":"usb:046d:0825","name":"Logitech Inc. Webcam"})",
        R"({"matchType":"id-name","id":"","name":""})",
        R"({"matchType":"id-name","id":null,"name":"Cam"})",
    };
    for (const char *form : forms) {
        NoxVideoInputDevice device = NoxVideoInputDevice_makeFromString(form);
        EXPECT_EQ(take(NoxVideoInputDevice_getString(device)), form);
        drop(device);
    }
    // json-c represents JSON null as a null pointer, so this is the same input as the text "null"
    // and gives the same defaults, all written out.
    NoxVideoInputDevice fromNull = NoxVideoInputDevice_makeFromJson(nullptr);
    EXPECT_EQ(take(NoxVideoInputDevice_getString(fromNull)), R"({"matchType":"id-name","id":"","name":""})");
    drop(fromNull);
}

TEST(NoxVideoInputDevice, MatchTypeTexts) {
    EXPECT_EQ(NoxVideoInputDevice_getMatchTypeForString("id"), NoxVideoInputDevice_MatchId);
    // The comparison is exact and case-sensitive; a text that isn't understood falls back instead
    // of failing.
    for (const char *other : {"id-name", "Id", "ID", "", "name"})
        EXPECT_EQ(NoxVideoInputDevice_getMatchTypeForString(other), NoxVideoInputDevice_MatchIdThenName)
            << other;
    EXPECT_EQ(NoxVideoInputDevice_getMatchTypeForString(nullptr), NoxVideoInputDevice_MatchIdThenName);
    EXPECT_STREQ(NoxVideoInputDevice_getStringForMatchType(NoxVideoInputDevice_MatchId), "id");
    EXPECT_STREQ(NoxVideoInputDevice_getStringForMatchType(NoxVideoInputDevice_MatchIdThenName), "id-name");
    // A number cast to the enum falls back to "id-name", the same default as in the parsing
    // direction, so what is written for it can be read again.
    EXPECT_STREQ(NoxVideoInputDevice_getStringForMatchType(static_cast<NoxVideoInputDevice_MatchType>(7)),
                 "id-name");
}

// Values are ordered by match type, then id, then name. In the third case "b" sorts before "a"
// because its match type comes first; in the fourth the ids decide although "Zed" sorts after
// "Cam"; in the fifth only the names are left to decide.
TEST(NoxVideoInputDevice, EqualityAndOrder) {
    struct Case {
        NoxVideoInputDevice a, b;
        // Equal values expect false in both directions: the order is strict, as sorting requires.
        bool equal, aBeforeB, bBeforeA;
    };
    const auto M0 = NoxVideoInputDevice_MatchIdThenName;
    const auto M1 = NoxVideoInputDevice_MatchId;
    Case cases[] = {
        {NoxVideoInputDevice_make(M0, "a", "Cam"), NoxVideoInputDevice_make(M0, "a", "Cam"), true, false,
         false},
        {NoxVideoInputDevice_make(M0, "a", "Cam"), NoxVideoInputDevice_make(M1, "a", "Cam"), false, true,
         false},
        {NoxVideoInputDevice_make(M1, "a", "Cam"), NoxVideoInputDevice_make(M0, "b", "Cam"), false, false,
         true},
        {NoxVideoInputDevice_make(M0, "a", "Zed"), NoxVideoInputDevice_make(M0, "b", "Cam"), false, true,
         false},
        {NoxVideoInputDevice_make(M0, "a", "Cam"), NoxVideoInputDevice_make(M0, "a", "Dog"), false, true,
         false},
        // A null text is not the empty text; present texts sort before null.
        {NoxVideoInputDevice_make(M0, nullptr, "Cam"), NoxVideoInputDevice_make(M0, "", "Cam"), false, false,
         true},
        {NoxVideoInputDevice_make(M0, nullptr, nullptr), NoxVideoInputDevice_make(M0, nullptr, nullptr), true,
         false, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case &c = cases[i];
        EXPECT_EQ(NoxVideoInputDevice_areEqual(c.a, c.b), c.equal);
        EXPECT_EQ(NoxVideoInputDevice_isLessThan(c.a, c.b), c.aBeforeB);
        EXPECT_EQ(NoxVideoInputDevice_isLessThan(c.b, c.a), c.bBeforeA);
        drop(c.a);
        // Both sides were made separately and hold their own texts, so each is dropped. In the
        // last pair both texts are null, so retain and release are also called with nothing to
        // count.
        drop(c.b);
    }
}

TEST(NoxVideoInputDevice, RetainAndReleaseForwardToTheTexts) {
    NoxVideoInputDevice device = NoxVideoInputDevice_make(NoxVideoInputDevice_MatchId, "id", "name");
    NoxVideoInputDevice_retain(device);
    // Making the device left both counts at zero, so the 1 is the retain just above, passed on to
    // each text.
    EXPECT_EQ(NoxHeap_getReferenceCount(device.id), 1);
    EXPECT_EQ(NoxHeap_getReferenceCount(device.name), 1);
    NoxVideoInputDevice_release(device);
    // The pointer is stale by now; it is only handed to the heap's check, and the text behind it
    // must not be read.
    EXPECT_FALSE(NoxHeap_isLive(device.id, nullptr));
}

// The second entry has no match type and so gets the default, matching by id, then name. The first
// and third are equal, which gives the duplicate removal something to remove.
TEST(NoxVideoInputDevice, ListHoldsTheTextsAndSorts) {
    NoxList_NoxVideoInputDevice list = NoxList_NoxVideoInputDevice_makeFromString(
        R"([{"matchType":"id","id":"b","name":"B"},{"id":"a","name":"A"},{"matchType":"id","id":"b","name":"B"}])");
    NoxList_NoxVideoInputDevice_retain(list);
    ASSERT_EQ(NoxListGetCount_NoxVideoInputDevice(list), 3u);
    NoxVideoInputDevice first = NoxListGetValue_NoxVideoInputDevice(list, 1);
    // Reading a value out of the list adds no reference: the single one is the list's own. A
    // caller that keeps the value beyond the list must retain it.
    EXPECT_EQ(NoxHeap_getReferenceCount(first.id), 1);

    NoxListSort_NoxVideoInputDevice(list);
    // List positions start at 1. After sorting, the entries are a, b, b, so position 1 holds "a";
    // counted from zero it would be "b".
    EXPECT_STREQ(NoxListGetValue_NoxVideoInputDevice(list, 1).id, "a");
    NoxList_NoxVideoInputDevice unique = NoxListRemoveDuplicates_NoxVideoInputDevice(list);
    // The result is retained and released on its own, apart from the list it was made from.
    NoxList_NoxVideoInputDevice_retain(unique);
    EXPECT_EQ(NoxListGetCount_NoxVideoInputDevice(unique), 2u);
    EXPECT_EQ(take(NoxList_NoxVideoInputDevice_getString(unique)),
              R"([{"matchType":"id-name","id":"a","name":"A"},{"matchType":"id","id":"b","name":"B"}])");
    NoxList_NoxVideoInputDevice_release(unique);
    NoxList_NoxVideoInputDevice_release(list);
}

// ---- Audio samples

TEST(NoxAudioSamples, ReadsJsonAndSummarises) {
    // The members are read independently: `"samples":"no"` isn't an array and gives no samples,
    // yet its rate of 44100 is kept. The summary divides the rate by 1000 and drops needless
    // decimals, so 44100 reads 44.1 and 48000 reads 48.
    struct Case {
        const char *json;
        int64_t count;
        double rate;
        const char *summary;
    } cases[] = {
        {R"({"samples":[0.5,-0.25]})", 2, 0, "2 samples @ 0 kHz"},
        {R"({"samples":[],"samplesPerSecond":48000})", 0, 48000, "0 samples @ 48 kHz"},
        {R"({"samples":"no","samplesPerSecond":44100})", 0, 44100, "0 samples @ 44.1 kHz"},
        {"null", 0, 0, "0 samples @ 0 kHz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        NoxAudioSamples samples = NoxAudioSamples_makeFromString(c.json);
        EXPECT_EQ(samples.sampleCount, c.count);
        // No samples means no block: an empty or unusable array leaves a null pointer, not an
        // allocation of size zero.
        EXPECT_EQ(samples.samples == nullptr, c.count == 0);
        EXPECT_EQ(samples.samplesPerSecond, c.rate);
        EXPECT_EQ(take(NoxAudioSamples_getSummary(samples)), c.summary);
        // Frees the block made with count zero; for the cases without samples the same pair runs
        // on a null pointer.
        NoxAudioSamples_retain(samples);
        NoxAudioSamples_release(samples);
    }
}

TEST(NoxAudioSamples, RoundTripsThroughText) {
    NoxAudioSamples samples =
        NoxAudioSamples_makeFromString(R"({"samples":[0.5,-0.25,"nan"],"samplesPerSecond":48000})");
    // The text "nan" counts as a sample and isn't skipped, so later samples would keep their
    // positions.
    ASSERT_EQ(samples.sampleCount, 3);
    EXPECT_EQ(samples.samples[1], -0.25);
    EXPECT_TRUE(std::isnan(samples.samples[2]));
    const std::string text = take(NoxAudioSamples_getString(samples));
    NoxAudioSamples again = NoxAudioSamples_makeFromString(text.c_str());
    // The texts are compared instead of the samples because NaN is not equal to itself.
    EXPECT_EQ(take(NoxAudioSamples_getString(again)), text);
    for (NoxAudioSamples value : {samples, again}) {
        NoxAudioSamples_retain(value);
        NoxAudioSamples_release(value);
    }
}

TEST(NoxAudioSamples, EmptinessAndPopulation) {
    NoxAudioSamples quiet = NoxAudioSamples_alloc(NoxAudioSamples_bufferSize);
    ASSERT_EQ(quiet.sampleCount, 512);
    EXPECT_EQ(quiet.samplesPerSecond, 0);
    // Alternates 0.00009 and -0.00009, just below the level that counts as sound, so the check
    // must go by magnitude and not by sign.
    for (int64_t i = 0; i < quiet.sampleCount; ++i) quiet.samples[i] = (i % 2 ? -1 : 1) * 0.00009;
    EXPECT_TRUE(NoxAudioSamples_isEmpty(quiet));
    // Populated asks whether there are samples, not whether they are audible: a silent buffer is
    // both empty and populated.
    EXPECT_TRUE(NoxAudioSamples_isPopulated(quiet));
    // One sample of magnitude 0.0001, negative and well inside the buffer, is enough: the limit
    // itself already counts as sound, and the whole block has to be searched.
    quiet.samples[300] = -0.0001;
    EXPECT_FALSE(NoxAudioSamples_isEmpty(quiet));

    NoxAudioSamples none = NoxAudioSamples_alloc(0);
    EXPECT_EQ(none.samples, nullptr);
    EXPECT_TRUE(NoxAudioSamples_isEmpty(none));
    EXPECT_FALSE(NoxAudioSamples_isPopulated(none));
    // A negative count is treated like zero. Nothing was allocated, so there is nothing to
    // release.
    EXPECT_EQ(NoxAudioSamples_alloc(-5).samples, nullptr);
    EXPECT_EQ(NoxAudioSamples_sampleRate, 48000.0);

    NoxAudioSamples_retain(quiet);
    EXPECT_EQ(NoxHeap_getReferenceCount(quiet.samples), 1);
    NoxAudioSamples_release(quiet);
    EXPECT_FALSE(NoxHeap_isLive(quiet.samples, nullptr));
}

TEST(NoxAudioSamples, ListHoldsTheSampleBlocks) {
    NoxList_NoxAudioSamples list = NoxListCreate_NoxAudioSamples();
    NoxList_NoxAudioSamples_retain(list);
    NoxAudioSamples channel = NoxAudioSamples_alloc(4);
    for (int i = 0; i < 4; ++i) channel.samples[i] = i;
    channel.samplesPerSecond = 48000;
    NoxListAppendValue_NoxAudioSamples(list, channel);
    NoxListAppendValue_NoxAudioSamples(list, channel);
    // One reference for each entry, though both entries share one block. The test takes none
    // itself, so releasing the list brings the count from 2 to zero and frees the block.
    EXPECT_EQ(NoxHeap_getReferenceCount(channel.samples), 2);
    EXPECT_EQ(
        take(NoxList_NoxAudioSamples_getString(list)),
        R"([{"samples":[0.0,1.0,2.0,3.0],"samplesPerSecond":48000.0},{"samples":[0.0,1.0,2.0,3.0],"samplesPerSecond":48000.0}])");
    NoxList_NoxAudioSamples_release(list);
    EXPECT_FALSE(NoxHeap_isLive(channel.samples, nullptr));
}

// ---- Video frames

TEST(NoxVideoFrame, ReadsJsonWithDefaults) {
    NoxVideoFrame empty = NoxVideoFrame_makeFromString("{}");
    EXPECT_EQ(empty.image, nullptr);
    EXPECT_EQ(empty.timestamp, 0);
    EXPECT_EQ(empty.duration, 0);
    {
        json_object *json = NoxVideoFrame_getJson(empty);
        ASSERT_NE(json, nullptr);
        json_object *member = nullptr;
        // json-c gives a null member as a null pointer, so only the return value tells a key that
        // is present with null from one that is absent.
        EXPECT_TRUE(json_object_object_get_ex(json, "image", &member));
        EXPECT_EQ(member, nullptr);
        EXPECT_TRUE(json_object_object_get_ex(json, "timestamp", &member));
        EXPECT_TRUE(json_object_object_get_ex(json, "duration", &member));
        EXPECT_EQ(json_object_object_length(json), 3);
        // Frees the members too: `member` was only borrowed from the object and is invalid from
        // here on.
        json_object_put(json);
    }

    NoxVideoFrame timed = NoxVideoFrame_makeFromString(R"({"timestamp":1.5,"duration":"0.0333"})");
    EXPECT_EQ(timed.image, nullptr);
    EXPECT_EQ(timed.timestamp, 1.5);
    // The duration was given as a text and is still read as a number.
    EXPECT_DOUBLE_EQ(timed.duration, 0.0333);
    // Searches for the timing part only, since the summary begins with a description of the image.
    // Times are rounded to three decimals: 0.0333 becomes 0.033.
    EXPECT_EQ(take(NoxVideoFrame_getSummary(timed))
                      .find("<br />Timestamp: <tt>1.500</tt> seconds<br />Frame duration: "
                            "<tt>0.033</tt> seconds") != std::string::npos,
              true);
    EXPECT_EQ(take(NoxVideoFrame_getString(NoxVideoFrame_makeFromString("not json"))),
              take(NoxVideoFrame_getString(NoxVideoFrame{nullptr, 0, 0})));
}

// Equality allows a small tolerance but the order doesn't: 1 and 1.000005 are equal and yet the
// first sorts before the second. Code that needs one answer must not derive equality from the
// order. Timestamps decide before durations, so 1 comes before 1.1 despite its longer duration.
TEST(NoxVideoFrame, EqualityAndOrder) {
    struct Case {
        NoxVideoFrame a, b;
        bool equal, aBeforeB, bBeforeA;
    } cases[] = {
        {{nullptr, 1, 0.03}, {nullptr, 1.000005, 0.03}, true, true, false},
        {{nullptr, 1, 0.03}, {nullptr, 1.1, 0.01}, false, true, false},
        {{nullptr, 2, 0.01}, {nullptr, 2, 0.03}, false, true, false},
        {{nullptr, 2, 0.03}, {nullptr, 2, 0.03}, true, false, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(NoxVideoFrame_areEqual(cases[i].a, cases[i].b), cases[i].equal);
        EXPECT_EQ(NoxVideoFrame_isLessThan(cases[i].a, cases[i].b), cases[i].aBeforeB);
        EXPECT_EQ(NoxVideoFrame_isLessThan(cases[i].b, cases[i].a), cases[i].bBeforeA);
    }
}

TEST(NoxVideoFrame, HoldsItsImageAndCarriesItsForms) {
    // Four bytes for each of 2×2 BGRA pixels, 16 in all. The buffer is handed to the image
    // together with the callback that frees it, so the test doesn't free it itself.
    auto *pixels = static_cast<unsigned char *>(malloc(4 * 2 * 2));
    for (int i = 0; i < 16; ++i) pixels[i] = static_cast<unsigned char>(i * 10);
    NoxImage image = NoxImage_makeFromBuffer(pixels, GL_BGRA, 2, 2, NoxImageColorDepth_8,
                                             [](void *buffer) { free(buffer); });
    if (!image) GTEST_SKIP() << "no GL context";
    NoxVideoFrame frame{image, 0.5, 1.0 / 30};
    NoxVideoFrame_retain(frame);
    // The image was made with count zero; retaining the frame is what holds it.
    EXPECT_EQ(NoxHeap_getReferenceCount(image), 1);

    // The in-process form names the image; reading it back gives the same image.
    const std::string text = take(NoxVideoFrame_getString(frame));
    // Read back while `frame` still holds the image, since the text only refers to it.
    NoxVideoFrame again = NoxVideoFrame_makeFromString(text.c_str());
    NoxVideoFrame_retain(again);
    EXPECT_TRUE(NoxVideoFrame_areEqual(frame, again));
    EXPECT_EQ(again.image->glTextureName, image->glTextureName);
    // Gives back the second reference, so that the last release below is the one that frees the
    // image.
    NoxVideoFrame_release(again);

    // The interprocess form carries the image's interprocess form: a shared surface of the image's size.
    json_object *interprocess = NoxVideoFrame_getInterprocessJson(frame);
    // Both are borrowed from `interprocess`, so only that object is put, and only after the last
    // read through them.
    json_object *member = nullptr, *field = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(interprocess, "image", &member));
    EXPECT_TRUE(json_object_object_get_ex(member, "ioSurface", &field));
    ASSERT_TRUE(json_object_object_get_ex(member, "pixelsWide", &field));
    EXPECT_EQ(json_object_get_int(field), 2);
    EXPECT_TRUE(json_object_object_get_ex(interprocess, "timestamp", &field));
    json_object_put(interprocess);
    EXPECT_NE(take(NoxVideoFrame_getInterprocessString(frame)).find("\"timestamp\":0.5"), std::string::npos);

    // Drops the only remaining reference, and the image goes with it.
    NoxVideoFrame_release(frame);
    EXPECT_FALSE(NoxHeap_isLive(image, NoxImage_free));
}

}  // namespace
