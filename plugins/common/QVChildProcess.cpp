/*
 * Starts a program with posix_spawn and keeps what is needed to learn of its end: the process id,
 * a process descriptor where the system has one, and the read end of an optional output pipe.
 * hasEnded() asks the system without blocking and records the result in exit_; wait() repeats that
 * question and sleeps in between. Once exit_ is set, the process id is not waited on again, which
 * matters because the system may reuse it. The object owns its descriptors and passes them on when
 * moved.
 */
#include "QVChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace {

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
        return int(fd);
    }
#endif
    return -1;
}

}  // namespace

std::string QVChildProcess::Exit::description() const {
    switch (kind) {
        case Kind::Exited: return "ended with status " + std::to_string(code);
        case Kind::Signalled: return std::string("ended by signal ") + ::strsignal(code);
        case Kind::Unknown: break;
    }
    return "ended";
}

std::optional<QVChildProcess> QVChildProcess::spawn(const std::string& program, const std::vector<std::string>& arguments,
                                                    Options options, std::string* error) {
    // Takes the error number as an argument because posix_spawn returns its error, while pipe2
    // leaves it in errno.
    auto fail = [&](int e) -> std::optional<QVChildProcess> {
        if (error) *error = "\"" + program + "\" could not be started: " + std::strerror(e);
        return std::nullopt;
    };
    int pipeFds[2] = {-1, -1};
    // With O_CLOEXEC, a program that another thread of the host starts meanwhile does not inherit
    // the write end, which would hold back end-of-file for the reader.
    if (options.captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) return fail(errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The actions run in the order they are added, so this copy must come before the descriptors
    // from 3 upwards are closed.
    if (options.captureOutput) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    if (options.detached) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The host's own files (documents, sockets) are none of the child's business.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Blocked and ignored signals survive the start of a new program. Without these flags the
    // child would inherit whatever the host has blocked or ignored, SIGTERM for instance.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.detached) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);
    sigset_t none, defaults;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    // The array borrows its pointers from program and arguments, and must end with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int e = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent gives up its write end whether or not the start succeeded; while it stayed open,
    // a reader of the pipe would not see end-of-file.
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    if (e != 0) {
        if (pipeFds[0] >= 0) ::close(pipeFds[0]);
        return fail(e);
    }
    QVChildProcess child;
    child.pid_ = pid;
    child.pidfd_ = openPidfd(pid);
    child.outputFd_ = pipeFds[0];
    if (options.detached) {
        // Not ours to wait for; the system takes it over when we end.
        child.exit_ = Exit{};
    }
    return child;
}

QVChildProcess::QVChildProcess(QVChildProcess&& other) noexcept { *this = std::move(other); }

QVChildProcess& QVChildProcess::operator=(QVChildProcess&& other) noexcept {
    if (this != &other) {
        reset();
        pid_ = other.pid_;
        pidfd_ = other.pidfd_;
        outputFd_ = other.outputFd_;
        exit_ = other.exit_;
        other.pid_ = -1;
        other.pidfd_ = other.outputFd_ = -1;
        other.exit_.reset();
    }
    return *this;
}

QVChildProcess::~QVChildProcess() { reset(); }

// Closes descriptors only: the child is neither stopped nor waited for.
void QVChildProcess::reset() {
    if (pidfd_ >= 0) ::close(pidfd_);
    if (outputFd_ >= 0) ::close(outputFd_);
    pidfd_ = outputFd_ = -1;
}

// The caller must close the returned descriptor, since reset() no longer knows of it.
int QVChildProcess::takeOutputFd() {
    const int fd = outputFd_;
    outputFd_ = -1;
    return fd;
}

void QVChildProcess::settle(int status) {
    if (WIFEXITED(status)) exit_ = Exit{Exit::Kind::Exited, WEXITSTATUS(status)};
    else if (WIFSIGNALED(status)) exit_ = Exit{Exit::Kind::Signalled, WTERMSIG(status)};
    else exit_ = Exit{};
}

bool QVChildProcess::hasEnded() {
    if (exit_) return true;
    // waitpid() with -1 or 0 would collect some other child of the host, so an object without a
    // process counts as ended.
    if (pid_ <= 0) return true;
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
        settle(status);
        return true;
    }
    if (got < 0 && errno == ECHILD) {
        // Reaped by someone else: its end shows on the process descriptor.
        pollfd p{pidfd_, POLLIN, 0};
        // Without a process descriptor there is nothing left to ask, so the child is taken as
        // ended with its status unknown.
        if (pidfd_ < 0 || (::poll(&p, 1, 0) == 1)) {
            exit_ = Exit{};
            return true;
        }
    }
    return false;
}

QVChildProcess::Exit QVChildProcess::wait() {
    while (!hasEnded()) {
        if (pidfd_ >= 0) {
            pollfd p{pidfd_, POLLIN, 0};
            ::poll(&p, 1, -1);
        } else {
            int status = 0;
            // An interrupted wait goes round the loop again; another error, such as a child
            // already reaped, is recorded as an unknown end so that the loop stops.
            const pid_t got = ::waitpid(pid_, &status, 0);
            if (got == pid_) settle(status);
            else if (got < 0 && errno != EINTR) exit_ = Exit{};
        }
    }
    return *exit_;
}
