#pragma once

// The graph of the composition "NDI Glimmerpane" as data: its identity, the type index table, the
// fourteen nodes, their seventy ports with the JSON texts of their initial values, and the fourteen
// cables. Registration, node contexts, the port functions and the event code all read these tables;
// nothing else in the composition spells out a port's index, type or initial value.
//
// Node index = position in `nodes`; a node's ports are `ports[firstPort .. firstPort + portCount)`, and a
// port's index within its node is its position there. `port("Node:name")` finds a port at compile time
// (a misspelt identifier does not compile), so the event code names ports as the graph does:
//
//     constexpr PortRef receivedFrame = port("ReceiveLiveVideo:receivedFrame");
//     NoxVideoFrame &frame = slot<receivedFrame>(state);   // typed by the port's type index

#include <array>
#include <cstddef>
#include <string_view>

#include "type/NoxBoolean.h"
#include "type/NoxColor.h"
#include "type/NoxGradientNoise.h"
#include "type/NoxImage.h"
#include "type/NoxInteger.h"
#include "type/NoxPoint2d.h"
#include "type/NoxReal.h"
#include "type/NoxText.h"
#include "type/NoxTree.h"
#include "type/NoxVideoFrame.h"
#include "type/NoxVideoInputDevice.h"
#include "type/list/NoxList_NoxAudioSamples.h"
#include "type/list/NoxList_NoxColor.h"
#include "type/list/NoxList_NoxReal.h"
#include "type/list/NoxList_NoxText.h"

namespace nox::composition {

// ---- Identity

/// Prefix of the composition's own functions and data.
inline constexpr const char *compositionIdentifier = "NDI_GlimmerpanebZE4Ws";
/// Identifier of the top-level composition, given whenever a composition state is made.
inline constexpr const char *topLevelIdentifier = "Top";
/// Trigger queues are named this prefix followed by the port identifier.
inline constexpr const char *triggerQueuePrefix = "org.glimmerpane.composition.";

// ---- Types

/// The type index of every port; the port functions switch on it.
enum TypeIndex : unsigned long {
    typeImage = 0,
    typeAudioSamplesList = 1,
    typeTree = 2,
    typeText = 3,
    typeTextList = 4,
    typeBoolean = 5,
    typeInteger = 6,
    typeVideoInputDevice = 7,
    typeVideoFrame = 8,
    typeRealList = 9,
    typeReal = 10,
    typeColorList = 11,
    typeColor = 12,
    typeGradientNoise = 13,
    typePoint2d = 14,
    /// An event-only port: no data slot.
    typeEventOnly = 15,
    typeCount = 16,
};

/// The C type of a port's data slot, by type index.
template <unsigned long typeIndex>
struct SlotType;
template <>
struct SlotType<typeImage> {
    using type = NoxImage;
};
template <>
struct SlotType<typeAudioSamplesList> {
    using type = NoxList_NoxAudioSamples;
};
template <>
struct SlotType<typeTree> {
    using type = NoxTree;
};
template <>
struct SlotType<typeText> {
    using type = NoxText;
};
template <>
struct SlotType<typeTextList> {
    using type = NoxList_NoxText;
};
template <>
struct SlotType<typeBoolean> {
    using type = NoxBoolean;
};
template <>
struct SlotType<typeInteger> {
    using type = NoxInteger;
};
template <>
struct SlotType<typeVideoInputDevice> {
    using type = NoxVideoInputDevice;
};
template <>
struct SlotType<typeVideoFrame> {
    using type = NoxVideoFrame;
};
template <>
struct SlotType<typeRealList> {
    using type = NoxList_NoxReal;
};
template <>
struct SlotType<typeReal> {
    using type = NoxReal;
};
template <>
struct SlotType<typeColorList> {
    using type = NoxList_NoxColor;
};
template <>
struct SlotType<typeColor> {
    using type = NoxColor;
};
template <>
struct SlotType<typeGradientNoise> {
    using type = NoxGradientNoise;
};
template <>
struct SlotType<typePoint2d> {
    using type = NoxPoint2d;
};

// ---- Nodes

enum class Role : unsigned char {
    eventInput,  ///< an input that carries events only (every node's `refresh`)
    input,       ///< a data input, with its event
    output,      ///< a data output
    trigger,     ///< an output whose events start in the node
};

struct NodeSpec {
    const char *identifier;
    const char *nodeClass;
    bool hasInstanceData;
    unsigned long portCount;
};

inline constexpr std::array<NodeSpec, 14> nodes = {{
    {"ReceiveLiveVideo", "nox.video.receive", true, 7},
    {"MakeList4", "nox.list.make.1.NoxText", false, 3},
    {"ConvertFrameToImage2", "nox.type.videoframe.image", false, 3},
    {"MapImageColors", "nox.image.color.map", false, 5},
    {"ConvertFrameToTimestamp", "nox.type.videoframe.real", false, 3},
    {"MakeList3", "nox.list.make.2.NoxReal", false, 4},
    {"MakeList2", "nox.list.make.0.NoxAudioSamples", false, 2},
    {"MakeList", "nox.list.make.3.NoxColor", false, 5},
    {"FireOnStart2", "nox.event.fireOnStart", true, 2},
    {"Multiply", "nox.math.multiply.NoxReal", false, 3},
    {"MakeGradientNoise3", "nox.noise.gradient.NoxReal.NoxReal", false, 6},
    {"FrostImage", "nox.image.frost", true, 14},
    {"SendNDIVideo", "nox.ndi.send", true, 10},
    {"ManuallyFirableTrigger", "nox.event.spinOffEvent2", false, 3},
}};
inline constexpr unsigned long nodeCount = nodes.size();

/// The node indices by name, for the code that the graph's event order spells out.
namespace nodeIndex {
inline constexpr unsigned long ReceiveLiveVideo = 0, MakeList4 = 1, ConvertFrameToImage2 = 2,
                               MapImageColors = 3, ConvertFrameToTimestamp = 4, MakeList3 = 5, MakeList2 = 6,
                               MakeList = 7, FireOnStart2 = 8, Multiply = 9, MakeGradientNoise3 = 10,
                               FrostImage = 11, SendNDIVideo = 12, ManuallyFirableTrigger = 13;
}  // namespace nodeIndex

// ---- Ports

struct PortSpec {
    const char *identifier;  ///< "Node:name"
    const char *name;
    Role role;
    unsigned long typeIndex;
    /// The JSON text registered as the port's initial value ("" for none).
    const char *initialValue;
};

inline constexpr std::array<PortSpec, 70> ports = {{
    // 0 ReceiveLiveVideo
    {"ReceiveLiveVideo:refresh", "refresh", Role::eventInput, typeEventOnly, ""},
    {"ReceiveLiveVideo:start", "start", Role::eventInput, typeEventOnly, ""},
    {"ReceiveLiveVideo:stop", "stop", Role::eventInput, typeEventOnly, ""},
    {"ReceiveLiveVideo:device", "device", Role::input, typeVideoInputDevice, ""},
    {"ReceiveLiveVideo:width", "width", Role::input, typeInteger, "0"},
    {"ReceiveLiveVideo:height", "height", Role::input, typeInteger, "0"},
    {"ReceiveLiveVideo:receivedFrame", "receivedFrame", Role::trigger, typeVideoFrame, ""},
    // 1 MakeList4
    {"MakeList4:refresh", "refresh", Role::eventInput, typeEventOnly, ""},
    {"MakeList4:1", "1", Role::input, typeText, "\"Public\""},
    {"MakeList4:list", "list", Role::output, typeTextList, ""},
    // 2 ConvertFrameToImage2
    {"ConvertFrameToImage2:refresh", "refresh", Role::eventInput, typeEventOnly, ""},
    {"ConvertFrameToImage2:frame", "frame", Role::input, typeVideoFrame, ""},
    {"ConvertFrameToImage2:image", "image", Role::output, typeImage, ""},
    // 3 MapImageColors
    {"MapImageColors:refresh", "refresh", Role::eventInput, typeEventOnly, ""},
    {"MapImageColors:image", "image", Role::input, typeImage, ""},
    {"MapImageColors:colors", "colors", Role::input, typeColorList,
     "[{\"r\":0.21,\"g\":0.27,\"b\":0.12,\"a\":1},{\"r\":0.60,\"g\":0.60,\"b\":0.60,\"a\":1},"
     "{\"r\":0.42,\"g\":0.64,\"b\":1.00,\"a\":1}]"},
    {"MapImageColors:filterOpacity", "filterOpacity", Role::input, typeReal, "1"},
    {"MapImageColors:mappedImage", "mappedImage", Role::output, typeImage, ""},
    // 4 ConvertFrameToTimestamp
    {"ConvertFrameToTimestamp:refresh", "refresh", Role::eventInput, typeEventOnly, ""},
    {"ConvertFrameToTimestamp:frame", "frame", Role::input, typeVideoFrame, ""},
    {"ConvertFrameToTimestamp:timestamp", "timestamp", Role::output, typeReal, ""},
    // 5 MakeList3
    {"MakeList3:refresh", "refresh", Role::eventInput, typeEventOnly, ""},
    {"MakeList3:1", "1", Role::input, typeReal, ""},
    {"MakeList3:2", "2", Role::input, typeReal, "0.029999999999999999"},
    {"MakeList3:list", "list", Role::output, typeRealList, ""},
    // 6 MakeList2
    {"MakeList2:refresh", "refresh", Role::eventInput, typeEventOnly, ""},
    {"MakeList2:list", "list", Role::output, typeAudioSamplesList, ""},
    // 7 MakeList
    {"MakeList:refresh", "refresh", Role::eventInput, typeEventOnly, ""},
    {"MakeList:1", "1", Role::input, typeColor,
     "{\"r\":0.15219348669052124,\"g\":0.12886244058609009,\"b\":0.23329518735408783,\"a\":0."
     "50000762939453125}"},
    {"MakeList:2", "2", Role::input, typeColor,
     "{\"r\":0.84638744592666626,\"g\":0.80718702077865601,\"b\":0.58527505397796631,\"a\":0."
     "74999618530273438}"},
    {"MakeList:3", "3", Role::input, typeColor,
     "{\"r\":0.88003355264663696,\"g\":1,\"b\":0.90385288000106812,\"a\":0.2699931263923645}"},
    {"MakeList:list", "list", Role::output, typeColorList, ""},
    // 8 FireOnStart2
    {"FireOnStart2:refresh", "refresh", Role::eventInput, typeEventOnly, ""},
    {"FireOnStart2:started", "started", Role::trigger, typeEventOnly, ""},
    // 9 Multiply
    {"Multiply:refresh", "refresh", Role::eventInput, typeEventOnly, ""},
    {"Multiply:values", "values", Role::input, typeRealList, ""},
    {"Multiply:product", "product", Role::output, typeReal, ""},
    // 10 MakeGradientNoise3 (the position's initial text is a point; the real reader turns it into 0)
    {"MakeGradientNoise3:refresh", "refresh", Role::eventInput, typeEventOnly, ""},
    {"MakeGradientNoise3:position", "position", Role::input, typeReal, "{\"x\":0,\"y\":0,\"z\":0,\"w\":0}"},
    {"MakeGradientNoise3:gradientNoise", "gradientNoise", Role::input, typeGradientNoise, "\"perlin\""},
    {"MakeGradientNoise3:scaledStart", "scaledStart", Role::input, typeReal, "0"},
    {"MakeGradientNoise3:scaledEnd", "scaledEnd", Role::input, typeReal, "0.5"},
    {"MakeGradientNoise3:value", "value", Role::output, typeReal, ""},
    // 11 FrostImage
    {"FrostImage:refresh", "refresh", Role::eventInput, typeEventOnly, ""},
    {"FrostImage:image", "image", Role::input, typeImage, ""},
    {"FrostImage:color", "color", Role::input, typeColor,
     "{\"r\":0.88000303506851196,\"g\":0.93000686168670654,\"b\":1,\"a\":0.39000535011291504}"},
    {"FrostImage:brightness", "brightness", Role::input, typeReal, "3"},
    {"FrostImage:noiseCenter", "noiseCenter", Role::input, typePoint2d, "{\"x\":0,\"y\":0}"},
    {"FrostImage:noiseTime", "noiseTime", Role::input, typeReal, "0.0"},
    {"FrostImage:noiseAmount", "noiseAmount", Role::input, typeReal, "0.1"},
    {"FrostImage:noiseScale", "noiseScale", Role::input, typeReal, "0.16"},
    {"FrostImage:chromaticAberration", "chromaticAberration", Role::input, typeReal, "0.10000000000000001"},
    {"FrostImage:levels", "levels", Role::input, typeInteger, "1"},
    {"FrostImage:roughness", "roughness", Role::input, typeReal, "0.5"},
    {"FrostImage:spacing", "spacing", Role::input, typeReal, "2.0"},
    {"FrostImage:iterations", "iterations", Role::input, typeInteger, "1"},
    {"FrostImage:frostedImage", "frostedImage", Role::output, typeImage, ""},
    // 12 SendNDIVideo
    {"SendNDIVideo:refresh", "refresh", Role::eventInput, typeEventOnly, ""},
    {"SendNDIVideo:sendImage", "sendImage", Role::input, typeImage, ""},
    {"SendNDIVideo:sendAudio", "sendAudio", Role::input, typeAudioSamplesList, ""},
    {"SendNDIVideo:sendMetadata", "sendMetadata", Role::input, typeTree, ""},
    {"SendNDIVideo:sourceName", "sourceName", Role::input, typeText, "\"Nox Glimmerpane\""},
    {"SendNDIVideo:sourceGroups", "sourceGroups", Role::input, typeTextList, "[\"Public\"]"},
    {"SendNDIVideo:receivedMetadata", "receivedMetadata", Role::trigger, typeTree, ""},
    {"SendNDIVideo:tallyProgramChanged", "tallyProgramChanged", Role::trigger, typeBoolean, ""},
    {"SendNDIVideo:tallyPreviewChanged", "tallyPreviewChanged", Role::trigger, typeBoolean, ""},
    {"SendNDIVideo:connectionsChanged", "connectionsChanged", Role::trigger, typeInteger, ""},
    // 13 ManuallyFirableTrigger (no incoming cable: fired by hand)
    {"ManuallyFirableTrigger:refresh", "refresh", Role::eventInput, typeEventOnly, ""},
    {"ManuallyFirableTrigger:fire", "fire", Role::eventInput, typeEventOnly, ""},
    {"ManuallyFirableTrigger:spunOff", "spunOff", Role::trigger, typeEventOnly, ""},
}};

/// The position in `ports` of a node's first port.
constexpr unsigned long firstPortOf(unsigned long node) {
    unsigned long first = 0;
    for (unsigned long i = 0; i < node; ++i) first += nodes[i].portCount;
    return first;
}

static_assert(firstPortOf(nodeCount) == ports.size(), "every node's ports are listed");

/// A port: its node, its index within the node, and its position in `ports`.
struct PortRef {
    unsigned long node;
    unsigned long port;
    unsigned long flat;

    constexpr const PortSpec &spec() const { return ports[flat]; }
    constexpr const char *identifier() const { return ports[flat].identifier; }
    constexpr unsigned long typeIndex() const { return ports[flat].typeIndex; }
};

/// The port at position `flat` in `ports`.
constexpr PortRef portAt(unsigned long flat) {
    unsigned long node = 0;
    while (firstPortOf(node + 1) <= flat) ++node;
    return {node, flat - firstPortOf(node), flat};
}

/// The port of a node, by its index within the node.
constexpr PortRef portOf(unsigned long node, unsigned long port) {
    return portAt(firstPortOf(node) + port);
}

/// The port with the given identifier; one that doesn't exist doesn't compile.
consteval PortRef port(std::string_view identifier) {
    for (unsigned long i = 0; i < ports.size(); ++i)
        if (identifier == ports[i].identifier) return portAt(i);
    throw "no such port";
}

/// The node with the given identifier; one that doesn't exist doesn't compile.
consteval unsigned long node(std::string_view identifier) {
    for (unsigned long i = 0; i < nodes.size(); ++i)
        if (identifier == nodes[i].identifier) return i;
    throw "no such node";
}

// Every port's name is the part of its identifier after its node's identifier and ":".
consteval bool identifiersAgree() {
    for (unsigned long i = 0; i < ports.size(); ++i) {
        const PortRef p = portAt(i);
        const std::string_view node = nodes[p.node].identifier;
        const std::string_view identifier = ports[i].identifier;
        if (identifier.substr(0, node.size()) != node || identifier.substr(node.size(), 1) != ":" ||
            identifier.substr(node.size() + 1) != ports[i].name)
            return false;
        if (p.port == 0 &&
            (std::string_view(ports[i].name) != "refresh" || ports[i].role != Role::eventInput))
            return false;
    }
    return true;
}
static_assert(identifiersAgree(), "port identifiers are \"Node:name\" and every node starts with refresh");

consteval bool nodeIndicesAgree() {
    return node("ReceiveLiveVideo") == nodeIndex::ReceiveLiveVideo &&
           node("MakeList4") == nodeIndex::MakeList4 &&
           node("ConvertFrameToImage2") == nodeIndex::ConvertFrameToImage2 &&
           node("MapImageColors") == nodeIndex::MapImageColors &&
           node("ConvertFrameToTimestamp") == nodeIndex::ConvertFrameToTimestamp &&
           node("MakeList3") == nodeIndex::MakeList3 && node("MakeList2") == nodeIndex::MakeList2 &&
           node("MakeList") == nodeIndex::MakeList && node("FireOnStart2") == nodeIndex::FireOnStart2 &&
           node("Multiply") == nodeIndex::Multiply &&
           node("MakeGradientNoise3") == nodeIndex::MakeGradientNoise3 &&
           node("FrostImage") == nodeIndex::FrostImage && node("SendNDIVideo") == nodeIndex::SendNDIVideo &&
           node("ManuallyFirableTrigger") == nodeIndex::ManuallyFirableTrigger;
}
static_assert(nodeIndicesAgree());

// ---- Cables

struct CableSpec {
    PortRef from;  ///< an output or trigger
    PortRef to;    ///< an input
    bool carriesData;
    bool carriesEvent;
};

/// Where an output feeds two inputs, the first-listed cable is served first.
inline constexpr std::array<CableSpec, 14> cables = {{
    {port("ReceiveLiveVideo:receivedFrame"), port("ConvertFrameToTimestamp:frame"), true, true},
    {port("ReceiveLiveVideo:receivedFrame"), port("ConvertFrameToImage2:frame"), true, true},
    {port("ConvertFrameToTimestamp:timestamp"), port("MakeList3:1"), true, true},
    {port("MakeList3:list"), port("Multiply:values"), true, true},
    {port("Multiply:product"), port("FrostImage:noiseTime"), true, true},
    {port("Multiply:product"), port("MakeGradientNoise3:position"), true, true},
    {port("MakeGradientNoise3:value"), port("FrostImage:noiseAmount"), true, true},
    {port("ConvertFrameToImage2:image"), port("MapImageColors:image"), true, true},
    {port("MapImageColors:mappedImage"), port("FrostImage:image"), true, true},
    {port("FrostImage:frostedImage"), port("SendNDIVideo:sendImage"), true, true},
    {port("FireOnStart2:started"), port("ReceiveLiveVideo:start"), false, true},
    {port("MakeList4:list"), port("SendNDIVideo:sourceGroups"), true, false},
    {port("MakeList:list"), port("MapImageColors:colors"), true, false},
    {port("MakeList2:list"), port("SendNDIVideo:sendAudio"), true, false},
}};

consteval bool cablesJoinOutputsToInputs() {
    for (const CableSpec &cable : cables) {
        const Role from = cable.from.spec().role, to = cable.to.spec().role;
        if (from != Role::output && from != Role::trigger) return false;
        if (to != Role::input && to != Role::eventInput) return false;
        if (cable.carriesData && cable.from.typeIndex() != cable.to.typeIndex()) return false;
    }
    return true;
}
static_assert(cablesJoinOutputsToInputs(), "cables run from outputs to inputs of the same type");

/// The data output of a node (nodes here have at most one); `nodePortCount` (no port) if none.
constexpr unsigned long dataOutputOf(unsigned long node) {
    for (unsigned long p = 0; p < nodes[node].portCount; ++p)
        if (portOf(node, p).spec().role == Role::output) return p;
    return nodes[node].portCount;
}

// ---- Typed access to a port's slot

template <PortRef P>
using SlotOf = typename SlotType<P.typeIndex()>::type;

}  // namespace nox::composition
