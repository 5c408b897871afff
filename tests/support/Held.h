#pragma once

// Held<T>: one reference to a registered heap value (image, shader, list, text, tree, …) for a scope, as
// a port or a node would hold it.
//
//     test_support::Held<NoxImage> image(test_support::makeImage(pixels));  // count 1 while held
//     render(image);                                                       // converts to NoxImage
//
// Header only: a test that uses it links NoxHeap. Thread-safety: one thread at a time.

#include <utility>

#include "platform/heap/NoxHeap.h"

namespace test_support {

template <typename T>
class Held {
public:
    Held() = default;
    /// Retains `value` (null is fine).
    explicit Held(T value) : value_(value) { NoxRetain(value_); }
    ~Held() { NoxRelease(value_); }
    Held(Held &&other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    Held &operator=(Held &&other) noexcept {
        std::swap(value_, other.value_);
        return *this;
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

    /// The value (borrowed, valid while held).
    T get() const { return value_; }
    operator T() const { return value_; }
    T operator->() const { return value_; }

private:
    T value_ = nullptr;
};

}  // namespace test_support
