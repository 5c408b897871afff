// The private folder, the default endpoint, ipc socket files and CURVE keys.

#include "tools/glimmerpane-ctl/CtlEndpoints.hh"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zmq.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/glimmerpane-ctl/CtlExit.hh"

namespace nox::ctl {

namespace {

/// Writes a secret key into `path`, made new and readable by the user only; false when it couldn't be
/// written whole. Fails when the file can't be made.
bool writeSecretKey(const std::string &path, const char *secretKey) {
    // O_EXCL makes an existing file an error, so a key already there is not overwritten. The mode
    // is given at creation, so there is no moment at which others could open the file, and
    // O_CLOEXEC keeps the descriptor out of programs this process executes.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail("Can't make " + path + ": " + strerror(errno) + ".");
    const std::string secret = std::string(secretKey) + "\n";
    // Fewer bytes than the key and its newline count as a failure, too.
    const bool written = write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
    close(fd);
    return written;
}

}  // namespace

std::string privateFolder() {
    std::string base;
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    struct stat status {};
    // The runtime folder is used only if the path is absolute and the folder is this user's with
    // no rights for group or others: mode 0700 & 077 is 0 and passes, 0750 & 077 is 050 and leads
    // to /tmp.
    if (runtime && runtime[0] == '/' && stat(runtime, &status) == 0 && S_ISDIR(status.st_mode) &&
        status.st_uid == getuid() && (status.st_mode & 077) == 0)
        base = std::string(runtime) + "/glimmerpane";
    else
        base = "/tmp/glimmerpane-" + std::to_string(getuid());
    // A folder that exists already is no error here; the test below decides whether it will do.
    if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST)
        fail("Can't make " + base + ": " + strerror(errno));
    // lstat looks at the name itself, so a symbolic link fails the folder test instead of being
    // followed.
    if (lstat(base.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != getuid() ||
        (status.st_mode & 077) != 0)
        fail("Refusing to use " + base +
             ": it must be a folder of yours that only you can enter (chmod 700).");
    return base;
}

std::string defaultEndpoint() {
    // A variable that is set but empty counts as unset. A given endpoint is used as it is, and no
    // folder is made for it.
    if (const char *endpoint = getenv("GLIMMERPANE_CTL_ENDPOINT"); endpoint && *endpoint) return endpoint;
    return "ipc://" + privateFolder() + "/control";
}

void restrictIpc(const std::string &endpoint) {
    if (endpoint.rfind("ipc://", 0) == 0 && endpoint.size() > 6 && endpoint[6] != '@')
        chmod(endpoint.substr(6).c_str(), 0600);
}

std::string readPublicKey(const std::string &keyOrFile) {
    std::string text = keyOrFile;
    // The length alone decides: 40 characters are the key itself, anything else is the path of a
    // file.
    if (keyOrFile.size() != 40) {
        std::ifstream file(keyOrFile);
        if (!file) fail("Can't read the server key file " + keyOrFile + ".", exitUsage);
        std::stringstream contents;
        contents << file.rdbuf();
        text = contents.str();
        size_t quoted = text.find("public-key");
        if (quoted != std::string::npos) {
            size_t open = text.find('"', quoted);
            size_t close = open == std::string::npos ? open : text.find('"', open + 1);
            text = close == std::string::npos ? "" : text.substr(open + 1, close - open - 1);
        }
        // keygen ends its .pub file with a newline, which makes 41 characters; trimming brings
        // them back to the 40 tested below.
        size_t begin = text.find_first_not_of(" \t\r\n");
        size_t end = text.find_last_not_of(" \t\r\n");
        text = begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
    }
    // Z85 turns 5 characters into 4 bytes, so 40 become 32. The bytes are not used: decoding just
    // shows that each character is valid.
    uint8_t key[32];
    if (text.size() != 40 || !zmq_z85_decode(key, text.c_str()))
        fail("The server key must be a CURVE public key: 40 Z85 characters.", exitUsage);
    return text;
}

int keygen(const std::string &path) {
    char publicKey[41], secretKey[41];
    if (zmq_curve_keypair(publicKey, secretKey) != 0) fail("This ZeroMQ has no CURVE support.");
    // The secret key goes first: if `path` exists, this throws before the .pub file beside it is
    // opened and emptied.
    const bool written = writeSecretKey(path, secretKey);
    std::ofstream pub(path + ".pub");
    pub << publicKey << "\n";
    if (!written || !pub) fail("Can't write the keys.");
    // Standard output gets the public key alone, so that a script can capture it; the explanation
    // goes to standard error.
    printf("%s\n", publicKey);
    fprintf(
        stderr,
        "Secret key in %s (start the program with --nox-curve-secret-key %s); public key in %s.pub (give it "
        "to glimmerpane-ctl --server-key).\n",
        path.c_str(), path.c_str(), path.c_str());
    return exitOk;
}

std::string makeRunKey(const std::string &path) {
    char publicKey[41], secretKey[41];
    if (zmq_curve_keypair(publicKey, secretKey) != 0)
        fail("This ZeroMQ has no CURVE support, which --tcp needs.");
    if (!writeSecretKey(path, secretKey)) fail("Can't write " + path + ".");
    return publicKey;
}

}  // namespace nox::ctl
