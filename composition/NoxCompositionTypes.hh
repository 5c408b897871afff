#pragma once

// What the composition does with a port's value, by the port's type index: read it from JSON text, retain
// and release it, and write it as a summary, a JSON text or an interprocess text. The port functions and
// the transmissions go through this table instead of switching on the type index themselves.

#include <cstddef>

#include "composition/NoxCompositionGraph.hh"

namespace nox::composition {

struct TypeOperations {
    const char *name;
    /// The size of the data slot (0 for an event-only port).
    size_t size;
    /// Whether a slot holds a reference on its value (the type's retain and release are called).
    bool countsReferences;
    /// Stores the value read from `text` in the slot, without retaining it.
    void (*readFromText)(void *slot, const char *text);
    void (*retain)(const void *slot);
    void (*release)(const void *slot);
    /// Heap texts that the caller frees.
    char *(*getSummary)(const void *slot);
    char *(*getString)(const void *slot);
    /// The interprocess text for the types that have one (images, trees, frames), else the JSON text.
    char *(*getInterprocessString)(const void *slot);
};

/// The operations of a type index; null for an event-only port or an index out of range.
const TypeOperations *typeOperations(unsigned long typeIndex);

/// The largest slot of any type.
inline constexpr size_t maxSlotSize = 32;

/// A copy of a slot's bytes, for releasing a value after the slot has been overwritten.
struct SlotCopy {
    alignas(std::max_align_t) unsigned char bytes[maxSlotSize];
};

}  // namespace nox::composition
