// The licence notices that --nox-licenses prints.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/app/NoxApp.h"
#include "runtime/NoxRuntime.h"

namespace {

/// Appends `tail` to `path` (a 1024-byte buffer), cutting the result short if it would not fit.
void appendBounded(char path[1024], const char *tail) {
    // Counting at most 1023 characters keeps room from wrapping below zero. With 1000 used, room
    // is 23, so a tail of 50 characters is cut to 23 and the NUL lands in the last byte.
    size_t used = strnlen(path, 1023);
    size_t room = 1023 - used;
    size_t length = strnlen(tail, room);
    memcpy(path + used, tail, length);
    path[used + length] = '\0';
}

// Writes straight to the descriptor, so stdio's buffer is flushed first to keep earlier printed
// text in front. The loop carries on after partial writes and gives up silently when a write
// fails.
void writeAll(const char *text) {
    fflush(stdout);
    size_t length = strlen(text);
    while (length > 0) {
        ssize_t written = write(STDOUT_FILENO, text, length);
        if (written <= 0) return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

}  // namespace

// The main framework's folder wins; the runner's is used only when the first path is null or
// empty. With neither, path stays an empty string, which noxPrintLicenseNoticesInFolder treats as
// no folder.
void noxGetLicenseFolderPath(char path[1024]) {
    path[0] = '\0';
    const char *frameworkPath = NoxGetFrameworkPath();
    const char *runnerFrameworkPath = NoxGetRunnerFrameworkPath();
    if (frameworkPath && *frameworkPath) {
        appendBounded(path, frameworkPath);
        appendBounded(path, "/Nox.framework/Versions/2/Documentation/Licenses");
    } else if (runnerFrameworkPath && *runnerFrameworkPath) {
        appendBounded(path, runnerFrameworkPath);
        appendBounded(path, "/NoxRunner.framework/Versions/2/Documentation/Licenses");
    }
}

void noxPrintLicenseNoticesInFolder(const char *folder) {
    bool printedAny = false;
    DIR *directory = (folder && *folder && access(folder, F_OK) == 0) ? opendir(folder) : nullptr;
    if (directory) {
        while (struct dirent *entry = readdir(directory)) {
            // Skips hidden files together with the "." and ".." entries.
            if (entry->d_name[0] == '.') continue;
            char header[512];
            snprintf(header, sizeof header,
                     "=== %s =====================================================\n\n", entry->d_name);
            writeAll(header);

            // The two extra bytes are for the slash and the NUL: "/a" and "MIT" need 2 + 1 + 3 + 1
            // = 7.
            size_t pathSize = strlen(folder) + 1 + strlen(entry->d_name) + 1;
            char *filePath = static_cast<char *>(malloc(pathSize));
            snprintf(filePath, pathSize, "%s/%s", folder, entry->d_name);
            int fd = open(filePath, O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                char buffer[1024];
                ssize_t got;
                while ((got = read(fd, buffer, sizeof buffer)) > 0) {
                    ssize_t offset = 0;
                    while (offset < got) {
                        // A write may take only part of the buffer, so offset marks where the next
                        // one continues.
                        ssize_t written =
                            write(STDOUT_FILENO, buffer + offset, static_cast<size_t>(got - offset));
                        if (written <= 0) break;
                        offset += written;
                    }
                }
                close(fd);
            }
            free(filePath);

            writeAll("\n\n\n");
            printedAny = true;
        }
        closedir(directory);
    }
    // Reached for an empty path, a folder that can't be opened and one that holds only hidden
    // entries.
    if (!printedAny) writeAll("(No license information found.)\n");
}

void noxPrintLicenseNotices(void) {
    writeAll("This composition may include software licensed under the following terms:\n\n");
    char path[1024];
    noxGetLicenseFolderPath(path);
    noxPrintLicenseNoticesInFolder(path);
}
