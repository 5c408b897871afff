#pragma once

// The per-user registry of the senders running on this host: one small file per sender, in a folder only
// the user can open. A sender holds an exclusive lock on its file for as long as it lives, so an entry
// whose lock can be taken belongs to a process that is gone and is ignored (and removed by the next
// sender that registers).

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nox::ndi {

struct RegistryEntry {
    std::string name;     ///< the sender's own name (without the host part)
    std::string groups;   ///< comma-separated, normalised
    std::string address;  ///< the address it listens on; "0.0.0.0" for every interface
    uint16_t port = 0;
    pid_t pid = 0;
};

/// The registry folder: GLIMMERPANE_NDI_REGISTRY_DIR, else $XDG_RUNTIME_DIR/glimmerpane-ndi, else
/// /tmp/glimmerpane-ndi-<uid>. Made mode 0700 if missing; "" (with a reason) if it isn't a folder of this
/// user's that no one else can open.
std::string registryDirectory(std::string &error);

/// A sender's entry, removed when destroyed.
class Registration {
public:
    /// Registers `entry`. Null if its name is taken by a live sender on this host (`nameTaken` set) or the
    /// registry can't be used (`error` says why).
    static std::unique_ptr<Registration> create(const RegistryEntry &entry, bool &nameTaken,
                                                std::string &error);
    ~Registration();
    Registration(const Registration &) = delete;
    Registration &operator=(const Registration &) = delete;

private:
    Registration() = default;
    std::string path_;
    int fd_ = -1;
};

/// The entries of live senders on this host.
std::vector<RegistryEntry> listLiveEntries();

}  // namespace nox::ndi
