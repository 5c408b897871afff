#pragma once

// Where the program listens and how the link stays private: the folder only this user can enter, the
// default endpoint in it, ipc socket files, and CURVE keys.

#include <string>

namespace nox::ctl {

/// The folder only this user can enter, made if missing: $XDG_RUNTIME_DIR/glimmerpane, else
/// /tmp/glimmerpane-UID. Fails on a folder that someone else owns or can enter.
std::string privateFolder();

/// $GLIMMERPANE_CTL_ENDPOINT, else the control socket in the private folder.
std::string defaultEndpoint();

/// Makes an ipc socket file that this tool binds readable and writable by the user only (other
/// endpoints are left as they are).
void restrictIpc(const std::string &endpoint);

/// A CURVE public key given as its 40 characters or as a file that holds them (alone, or as the
/// "public-key" member of a JSON text). Fails (usage) on anything else.
std::string readPublicKey(const std::string &keyOrFile);

/// `keygen FILE`: makes a CURVE key pair, the secret key in FILE (made new, readable by the user only),
/// the public key in FILE.pub and on standard output. Answers the exit status.
int keygen(const std::string &path);

/// Makes a CURVE key pair for one run: the secret key goes into `path` (made new, readable by the user
/// only) for the program; the public key is returned for this tool.
std::string makeRunKey(const std::string &path);

}  // namespace nox::ctl
