#pragma once

// An environment variable set (or unset) for a scope, the previous value put back when it goes.
//
//     test_support::ScopedEnvironment zone("TZ", "UTC"), locale("LC_ALL", nullptr);
//
// The C library reads TZ once until told again, so every change is followed by tzset(): a zone set here
// takes effect at once, and so does the one put back.
//
// Header only. Thread-safety: the environment is the process's; change it while no other thread reads it.

#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace test_support {

class ScopedEnvironment {
public:
    /// Sets `name` to `value`, or unsets it when `value` is null.
    ScopedEnvironment(const char *name, const char *value) : name_(name) {
        if (const char *old = getenv(name)) previous_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
        tzset();
    }
    ~ScopedEnvironment() {
        if (previous_)
            setenv(name_.c_str(), previous_->c_str(), 1);
        else
            unsetenv(name_.c_str());
        tzset();
    }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace test_support
