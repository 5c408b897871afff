// The per-user registry of the senders running on this host.

#include "platform/ndi/NoxNdiRegistry.hh"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/log/NoxLog.h"
#include "platform/log/NoxLogLimiter.hh"
#include "platform/ndi/NoxNdiNet.hh"

namespace nox::ndi {

namespace {

// Keeps one small text file per running sender in a private folder and uses file locks to tell
// running senders from dead ones. Registration::create takes the folder-wide lock, sweeps
// leftovers, writes and locks a temporary file, then links it to its final name, so an entry is
// complete and locked from the moment it can be seen. The Registration keeps that descriptor open,
// and the kernel drops the lock once it is closed, even after a crash. listLiveEntries therefore
// reads without the folder lock. Both ways in start at registryDirectory and share openEntry and
// isLive.
constexpr const char *kSuffix = ".source";
constexpr const char *kFirstLine = "glimmerpane-ndi 1";
constexpr off_t kMaxEntryBytes = 4096;

/// The entry's file name: a hash of the sender's name, so any name makes a short, safe file name.
std::string entryFileName(const std::string &name) {
    // Each byte is XORed in and the product wraps modulo 2^64, which is well defined for unsigned
    // arithmetic. The name must map to the same file in every process, because create finds a name
    // already in use by looking for this path.
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[32];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text + std::string(kSuffix);
}

bool endsWith(const std::string &s, const char *suffix) {
    const size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

/// True when the entry open on `fd` belongs to a live sender (its owner holds the lock).
bool isLive(int fd) {
    // The probe asks for a shared lock, so two processes probing the same dead entry don't mistake
    // each other for its owner; only the owner's exclusive lock makes it fail. It never waits, and
    // a failure other than EWOULDBLOCK counts as not live.
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

/// Lines about what the registry refuses. Finders read the registry five times a second, so one planted
/// file would otherwise be reported as often. Never destroyed: finder threads may still use it at exit.
nox::log::Limiter &refusals() {
    static auto *limiter = new nox::log::Limiter("NDI registry: things refused");
    return *limiter;
}

/// Opens an entry for reading; -1 (logged) for anything but a small regular file of this user, a symbolic
/// link included, and -1 (not logged) when it is gone.
int openEntry(const std::string &path) {
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, and O_NONBLOCK keeps the open from hanging
    // on a FIFO that has no writer. The checks below use fstat on the descriptor, so they describe
    // the file that was opened even if the path changes meanwhile.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT)
            NOX_LOG_LIMITED(refusals(), NoxLogWarning, "Ignoring %s in the NDI registry: %s.", path.c_str(),
                            errno == ELOOP ? "it is a symbolic link" : strerror(errno));
        return -1;
    }
    struct stat st;
    const char *refused = nullptr;
    if (fstat(fd, &st) != 0)
        refused = "it can't be examined";
    else if (!S_ISREG(st.st_mode))
        refused = "it is not a regular file";
    else if (st.st_uid != geteuid())
        refused = "it belongs to another user";
    else if (st.st_size > kMaxEntryBytes)
        refused = "it is too large";
    if (refused) {
        NOX_LOG_LIMITED(refusals(), NoxLogWarning, "Ignoring %s in the NDI registry: %s.", path.c_str(),
                        refused);
        close(fd);
        return -1;
    }
    return fd;
}

// Parses "key value" lines in any order after a fixed first line. Unknown keys and lines without a
// space are skipped, and a repeated key takes its last value. `out` may be partly filled when this
// returns false, so the caller must discard it then.
bool readEntry(int fd, RegistryEntry &out) {
    // The extra byte leaves room for the terminating zero after a full 4096-byte read.
    char text[kMaxEntryBytes + 1];
    ssize_t n = pread(fd, text, kMaxEntryBytes, 0);
    if (n <= 0) return false;
    text[n] = 0;
    std::istringstream in(std::string(text, static_cast<size_t>(n)));
    std::string line;
    if (!std::getline(in, line) || line != kFirstLine) return false;
    bool havePort = false, haveName = false;
    while (std::getline(in, line)) {
        size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        // Only the first space separates, so values may hold spaces: "name Studio Cam 2" gives the
        // key "name" and the value "Studio Cam 2".
        const std::string key = line.substr(0, space), value = line.substr(space + 1);
        if (key == "pid") {
            out.pid = static_cast<pid_t>(atoi(value.c_str()));
        } else if (key == "port") {
            HostPort hp;
            // parseAddress wants a host and a port, so a dummy host "x" goes in front and only the
            // port is kept.
            havePort = parseAddress("x:" + value, hp);
            out.port = hp.port;
        } else if (key == "address") {
            out.address = value;
        } else if (key == "name") {
            out.name = value;
            haveName = !value.empty();
        } else if (key == "groups") {
            out.groups = value;
        }
    }
    return havePort && haveName;
}

// The counterpart of readEntry: keys and first line must match what it looks for. A line break
// inside a value would start a new line there, so values must not contain one; Sender::create
// refuses names with control characters.
std::string formatEntry(const RegistryEntry &e) {
    std::ostringstream out;
    out << kFirstLine << "\npid " << e.pid << "\nport " << e.port << "\naddress " << e.address << "\nname "
        << e.name << "\ngroups " << e.groups << "\n";
    return out.str();
}

/// Holds the registry's lock file, which serialises registering and sweeping.
class RegistryLock {
public:
    explicit RegistryLock(const std::string &directory) {
        fd_ = open((directory + "/registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        // Waits until the other holder is done. If locking fails, the descriptor is closed and
        // held() tells the caller, which must check it before changing the folder.
        if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~RegistryLock() {
        // Closing releases the lock. The lock file itself stays, and its name matches neither
        // pattern that sweep removes.
        if (fd_ >= 0) close(fd_);
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

/// Removes entries of senders that are gone, and files left half-made by a crash. Called with the lock held.
void sweep(const std::string &directory) {
    DIR *dir = opendir(directory.c_str());
    if (!dir) return;
    while (dirent *d = readdir(dir)) {
        const std::string name = d->d_name;
        const std::string path = directory + "/" + name;
        // Temporary files are made only while the registry lock is held, so one found here has no
        // writer still at work on it.
        if (name.rfind(".tmp-", 0) == 0) {
            unlink(path.c_str());
        } else if (endsWith(name, kSuffix)) {
            int fd = openEntry(path);
            if (fd >= 0 && !isLive(fd)) unlink(path.c_str());
            if (fd >= 0) close(fd);
        }
    }
    closedir(dir);
}

}  // namespace

std::string registryDirectory(std::string &error) {
    std::string directory = environment("GLIMMERPANE_NDI_REGISTRY_DIR");
    if (directory.empty()) {
        const std::string runtimeDir = environment("XDG_RUNTIME_DIR");
        // A relative runtime directory is ignored, since it would name a different folder for each
        // working directory.
        if (!runtimeDir.empty() && runtimeDir[0] == '/')
            directory = runtimeDir + "/glimmerpane-ndi";
        else
            directory = "/tmp/glimmerpane-ndi-" + std::to_string(geteuid());
    }
    // An existing folder is fine at this point; the checks below decide whether it can be used.
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "can't make " + directory + ": " + strerror(errno);
        return "";
    }
    struct stat st {};
    // lstat looks at the path itself, so a link to a folder is refused too. `st` starts zeroed, so
    // the message below can test its mode even when lstat failed.
    if (lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = directory + (S_ISLNK(st.st_mode) ? " is a symbolic link, not a folder" : " is not a folder");
        return "";
    }
    // The mask covers the permission bits of group and others: mode 0750 leaves 050 and is
    // refused, 0700 leaves 0.
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        error = directory + " must belong to this user and be closed to others (mode 0700)";
        return "";
    }
    return directory;
}

std::unique_ptr<Registration> Registration::create(const RegistryEntry &entry, bool &nameTaken,
                                                   std::string &error) {
    nameTaken = false;
    const std::string directory = registryDirectory(error);
    if (directory.empty()) return nullptr;
    // Held until create returns, so checking that the name is free and linking the new entry are
    // one step to other registering processes.
    RegistryLock lock(directory);
    if (!lock.held()) {
        error = "can't lock the registry in " + directory;
        return nullptr;
    }
    sweep(directory);

    const std::string path = directory + "/" + entryFileName(entry.name);
    int existing = openEntry(path);
    if (existing >= 0) {
        const bool live = isLive(existing);
        close(existing);
        if (live) {
            nameTaken = true;
            error = "the name \"" + entry.name + "\" is in use by another sender on this host";
            return nullptr;
        }
        unlink(path.c_str());
    }

    // Tells apart registrations made by one process: process 812 uses ".tmp-812-0", then
    // ".tmp-812-1".
    static std::atomic<unsigned> counter{0};
    const std::string temporary =
        directory + "/.tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
    int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "can't write " + temporary + ": " + strerror(errno);
        return nullptr;
    }
    const std::string text = formatEntry(entry);
    // The order matters: locked, then filled, then linked. Were it linked first, a reader could
    // take the entry for a dead sender's or read half of it. link also fails if the final name
    // exists, so a file that openEntry refused is not overwritten.
    const bool written = flock(fd, LOCK_EX) == 0 &&
                         write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                         link(temporary.c_str(), path.c_str()) == 0;
    if (!written) error = "can't register in " + directory + ": " + strerror(errno);
    // Removes just the temporary name; after a successful link the same file lives on under its
    // final name, still locked through `fd`.
    unlink(temporary.c_str());
    if (!written) {
        close(fd);
        return nullptr;
    }
    std::unique_ptr<Registration> registration(new Registration);
    registration->path_ = path;
    registration->fd_ = fd;
    return registration;
}

// The file is unlinked while its lock is still held. If the lock went first, another sender could
// take the name in between, and this unlink would remove that sender's entry.
Registration::~Registration() {
    // No one else removes a live entry, so the file at path_ is still ours.
    unlink(path_.c_str());
    closeFd(fd_);
}

std::vector<RegistryEntry> listLiveEntries() {
    std::vector<RegistryEntry> entries;
    std::string error;
    const std::string directory = registryDirectory(error);
    if (directory.empty()) {
        NOX_LOG_LIMITED(refusals(), NoxLogWarning, "Not reading the NDI registry: %s.", error.c_str());
        return entries;
    }
    DIR *dir = opendir(directory.c_str());
    if (!dir) return entries;
    while (dirent *d = readdir(dir)) {
        const std::string name = d->d_name;
        if (!endsWith(name, kSuffix)) continue;
        int fd = openEntry(directory + "/" + name);
        if (fd < 0) continue;
        RegistryEntry entry;
        // Entries without a lock holder are passed over but not deleted, since removal belongs to
        // the sweep under the registry lock.
        if (isLive(fd)) {
            if (readEntry(fd, entry))
                entries.push_back(std::move(entry));
            else
                NOX_LOG_LIMITED(refusals(), NoxLogWarning,
                                "Ignoring %s/%s in the NDI registry: not a sender's entry.",
                                directory.c_str(), name.c_str());
        }
        close(fd);
    }
    closedir(dir);
    return entries;
}

}  // namespace nox::ndi
