// Log lines on standard error, and the clocks the system measures with.

#include "platform/log/NoxLog.h"

#include <execinfo.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

/// The source path below the source root and without its extension ("type/NoxImage").
std::string sourceName(const char *file) {
    if (!file) return "?";
    std::string name = file;
#ifdef NOX_SOURCE_ROOT
    const std::string root = NOX_SOURCE_ROOT;
    // The root is removed only as a leading match, so a path outside the source root keeps its
    // full form.
    if (name.compare(0, root.size(), root) == 0) name.erase(0, root.size());
#endif
    size_t slash = name.rfind('/');
    size_t dot = name.rfind('.');
    // A dot counts as the start of an extension only after the last slash: "a.b/Makefile" has its
    // dot at 1 and its slash at 3, so it stays whole.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.erase(dot);
    return name;
}

/// Writes one line with the location prefix; `source` is already the log name.
void writeLine(const char *source, unsigned int line, const char *function, const char *severityPrefix,
               const char *format, va_list args) {
    char message[4096];
    // Longer messages are cut to 4095 bytes plus the terminator; the prefix is built separately
    // and takes nothing from that room.
    vsnprintf(message, sizeof message, format, args);

    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

    // One write per line, so lines from several threads don't interleave.
    std::string out;
    out.reserve(strlen(message) + 128);
    char prefix[128];
    // Microseconds are cut down to whole milliseconds and padded to three digits: 45678 becomes
    // "045".
    snprintf(prefix, sizeof prefix, "%s.%03ld [%d:%ld] ", stamp, static_cast<long>(now.tv_usec / 1000),
             static_cast<int>(getpid()), static_cast<long>(syscall(SYS_gettid)));
    out += prefix;
    out += source ? source : "?";
    out += ':';
    out += std::to_string(line);
    out += ' ';
    out += function ? function : "?";
    out += "()  ";
    out += severityPrefix;
    out += message;
    // A message that brings its own newline gets no second one, so callers may end their format
    // either way.
    if (out.empty() || out.back() != '\n') out += '\n';
    fwrite(out.data(), 1, out.size(), stderr);
    fflush(stderr);
}

const char *prefixOf(NoxLogSeverity severity) {
    switch (severity) {
        case NoxLogError:
            return "Error: ";
        case NoxLogWarning:
            return "Warning: ";
        case NoxLogInfo:
            break;
    }
    // Info lines carry no prefix, and so does a value outside the enumeration.
    return "";
}

}  // namespace

extern "C" {

void NoxLogMessage(NoxLogSeverity severity, const char *source, unsigned int line, const char *function,
                   const char *format, ...) {
    va_list args;
    va_start(args, format);
    writeLine(source, line, function, prefixOf(severity), format, args);
    va_end(args);
}

void NoxLog(const char *file, unsigned int line, const char *function, const char *format, ...) {
    va_list args;
    va_start(args, format);
    // The temporary string lives until the whole call ends, so the borrowed pointer stays valid
    // while the line is written.
    writeLine(sourceName(file).c_str(), line, function, "", format, args);
    va_end(args);
}

void NoxLog_backtrace(void) {
    void *frames[64];
    int count = backtrace(frames, 64);
    // Writes straight to the descriptor, without allocating an array of strings as
    // backtrace_symbols would.
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

double NoxLogGetTime(void) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// `startTime` must come from NoxLogGetTime, since both count seconds on the same wall clock.
double NoxLogGetElapsedTime(double startTime) {
    return NoxLogGetTime() - startTime;
}

bool NoxIsDebugEnabled(void) {
    // The environment is read once, on the first call; later changes have no effect. Unset, empty
    // and "0" mean off, while other text, even "false", means on.
    static const bool enabled = [] {
        const char *value = getenv("GLIMMERPANE_DEBUG");
        return value && *value && strcmp(value, "0") != 0;
    }();
    return enabled;
}

}  // extern "C"
