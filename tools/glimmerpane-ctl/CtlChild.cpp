// Spawning: the program started as a runner's child.

#include "tools/glimmerpane-ctl/CtlChild.hh"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "tools/glimmerpane-ctl/CtlExit.hh"

namespace nox::ctl {

// Forks and execs a program, then polls, signals and reaps it. The constructor blocks until the
// exec has succeeded or failed, which it learns through a close-on-exec pipe. The later calls
// hinge on pid_: it's positive while the child is unreaped and -1 afterwards, so no signal goes to
// a process id the system may have reused. Only ended() stores status_, so exitStatus() and
// describe() mean something only after it has seen the child end.
Child::Child(const std::string &program, const std::vector<std::string> &arguments, int keptFd) {
    std::vector<std::string> all = {program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (auto &argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) fail("Can't start the program: " + std::string(strerror(errno)));
    pid_ = fork();
    if (pid_ < 0) fail("Can't start the program: " + std::string(strerror(errno)));
    if (pid_ == 0) {
        // Its own process group: Ctrl-C reaches this tool, which stops the program in order.
        setpgid(0, 0);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        // Clearing close-on-exec here, after the fork, lets the descriptor survive execv without
        // changing the flag on the parent's own copy.
        fcntl(keptFd, F_SETFD, 0);
        execv(argv[0], argv.data());
        int error = errno;
        ssize_t written = write(ready[1], &error, sizeof error);
        (void)written;
        _exit(127);
    }
    // The parent's write end has to go first: while it's open, the read below would never reach
    // end of file after a successful exec.
    close(ready[1]);
    int error = 0;
    // A successful exec closes the child's write end, so the read returns 0; a whole int is the
    // errno of a failed one.
    if (read(ready[0], &error, sizeof error) == static_cast<ssize_t>(sizeof error)) {
        close(ready[0]);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        fail("Can't start " + program + ": " + strerror(error) + ". (Give the program with --program.)");
    }
    close(ready[0]);
}

Child::~Child() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool Child::ended() {
    if (pid_ <= 0) return true;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        pid_ = -1;
    }
    return pid_ <= 0;
}

bool Child::waitFor(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ended()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        usleep(20000);
    }
    return true;
}

void Child::signal(int number) {
    if (pid_ > 0) kill(pid_, number);
}

int Child::exitStatus() const {
    if (WIFEXITED(status_)) return WEXITSTATUS(status_) == 0 ? exitOk : exitFailure;
    return exitFailure;
}

std::string Child::describe() const {
    if (WIFEXITED(status_)) return "exited with status " + std::to_string(WEXITSTATUS(status_));
    if (WIFSIGNALED(status_)) return std::string("ended by signal ") + strsignal(WTERMSIG(status_));
    return "ended";
}

}  // namespace nox::ctl
