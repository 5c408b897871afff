#pragma once

// The system's one logging path: lines on standard error with time, process, thread, source location
// and function, and the clocks the system measures with.
//
// Code logs through one macro, which names the calling source file by its path below the source root,
// without extension ("type/NoxImage"), worked out at compile time:
//
//     NOX_LOG(NoxLogError, "Couldn't create NDI sender.");   // "... Error: Couldn't create NDI sender."
//     NOX_LOG(NoxLogInfo, "Actual name: \"%s\"", name);
//
// A module whose code spans several files logs under the module's name with NOX_LOG_AS("type/NoxMesh",
// severity, ...).
//
// This library sits below every other layer (the dispatch pool reports through it too), so it depends
// on nothing of the system's own.
//
// Thread-safety: every function may be called from any thread; each line is written with one call, so
// lines from several threads never interleave.

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/// What a log line reports. Errors and warnings begin with "Error: " and "Warning: "; other lines carry
/// the message alone.
typedef enum { NoxLogInfo, NoxLogWarning, NoxLogError } NoxLogSeverity;

/// Writes one line: time, process, thread, `source` (already the path below the source root, without
/// extension), line, function, the severity's prefix and the printf-style message. Call it through
/// NOX_LOG / NOX_LOG_AS.
void NoxLogMessage(NoxLogSeverity severity, const char *source, unsigned int line, const char *function,
                   const char *format, ...) __attribute__((format(printf, 5, 6)));

/// The plain entry point that hosts and other languages call: `file` may be a full source path (the
/// part below the source root is shown, without extension), and the message is written as given.
void NoxLog(const char *file, unsigned int line, const char *function, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
/// Writes the calling thread's call stack to standard error.
void NoxLog_backtrace(void);
/// The wall-clock time in seconds since the Unix epoch.
double NoxLogGetTime(void);
/// Seconds elapsed since `startTime` (a value from NoxLogGetTime).
double NoxLogGetElapsedTime(double startTime);
/// True when extra diagnostics are wanted (environment variable GLIMMERPANE_DEBUG set to a value other
/// than "" and "0").
bool NoxIsDebugEnabled(void);

#ifdef __cplusplus
}

#include <cstddef>

namespace nox::log {

/// A source file's log name, cut from `__FILE__` at compile time. The build maps the source root away
/// (-fmacro-prefix-map), so only relative steps and the extension are left to strip.
template <std::size_t N>
struct SourceName {
    char text[N]{};

    consteval SourceName(const char (&file)[N]) {
        // A build that names sources relative to its build folder ("../../type/NoxImage.cpp", as compiler
        // caches do) leaves leading "../" and "./" steps, which say nothing about the source.
        std::size_t begin = 0;
        while (true) {
            if (file[begin] == '.' && file[begin + 1] == '/') {
                begin += 2;
            } else if (file[begin] == '.' && file[begin + 1] == '.' && file[begin + 2] == '/') {
                begin += 3;
            } else {
                break;
            }
        }
        std::size_t end = N - 1;
        for (std::size_t i = N - 1; i-- > begin;) {
            if (file[i] == '/') break;
            if (file[i] == '.') {
                end = i;
                break;
            }
        }
        for (std::size_t i = begin; i < end; ++i) text[i - begin] = file[i];
    }
};

template <SourceName Name>
constexpr const char *sourceName() {
    return Name.text;
}

}  // namespace nox::log

/// The calling source file's log name ("type/NoxImage").
#define NOX_LOG_SOURCE (::nox::log::sourceName<::nox::log::SourceName(__FILE__)>())
/// Logs a message with the calling source location; see the file overview.
#define NOX_LOG(severity, ...) NOX_LOG_AS(NOX_LOG_SOURCE, severity, __VA_ARGS__)
#endif

/// Logs a message under the log name `source` (a module whose code spans several files).
#define NOX_LOG_AS(source, severity, ...) NoxLogMessage(severity, source, __LINE__, __func__, __VA_ARGS__)
