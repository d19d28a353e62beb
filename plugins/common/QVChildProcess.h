#pragma once
// A program the plug-ins start and wait for: started directly (no shell), with the caller's
// environment, standard input from /dev/null, none of the host's open files but standard output
// and error, and optionally its standard output on a pipe.
//
// A host may reap children itself (a SIGCHLD handler): the end of the child is then still seen
// (through a process file descriptor), only its exit status is unknown.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

class QVChildProcess {
public:
    struct Options {
        bool captureOutput = false;  // standard output on a pipe, read through outputFd()
        bool detached = false;       // a session of its own, not waited for (outlives us)
    };
    // `arguments` without the program itself. None, with the system's reason, when the program
    // could not be started.
    static std::optional<QVChildProcess> spawn(const std::string& program, const std::vector<std::string>& arguments,
                                               Options options, std::string* error = nullptr);

    QVChildProcess(QVChildProcess&& other) noexcept;
    QVChildProcess& operator=(QVChildProcess&& other) noexcept;
    QVChildProcess(const QVChildProcess&) = delete;
    QVChildProcess& operator=(const QVChildProcess&) = delete;
    ~QVChildProcess();

    struct Exit {
        enum class Kind { Exited, Signalled, Unknown } kind = Kind::Unknown;
        int code = 0;  // the exit status, or the signal
        bool succeeded() const { return kind == Kind::Exited && code == 0; }
        std::string description() const;
    };

    pid_t pid() const { return pid_; }
    // Readable when the child has ended (-1 when the system offers none: poll hasEnded()).
    int endFd() const { return pidfd_; }
    // The read end of the output pipe (-1 without capture); the caller may take it over.
    int outputFd() const { return outputFd_; }
    int takeOutputFd();

    // Whether the child has ended, without waiting; then exit() tells how.
    bool hasEnded();
    // Waits for the end.
    Exit wait();
    const std::optional<Exit>& exit() const { return exit_; }

private:
    QVChildProcess() = default;
    void settle(int status);
    void reset();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int outputFd_ = -1;
    std::optional<Exit> exit_;
};
