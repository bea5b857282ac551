/*
 * Runs `work` in a forked child that writes its string into a pipe, while the parent reads the
 * pipe until end of file, checking keepWaiting between polls. The result is the text on a clean
 * exit, an empty string when the pipe, the fork, the read or the child fails, and no value when
 * keepWaiting stops the wait, which kills the child.
 */
#include "dsp/child_process_text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr size_t kReadChunk = 4096;

bool WriteAll(int fd, const std::string& text) noexcept
{
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        written += static_cast<size_t>(count);
    }
    return true;
}

[[noreturn]] void RunChild(const std::function<std::string()>& work, int fd) noexcept
{
    int status = 1;
    try {
        if (WriteAll(fd, work())) status = 0;
    } catch (...) {
        status = 1;
    }
    // _exit leaves the child without running the exit handlers and static destructors it shares
    // with the parent.
    _exit(status);
}

// True when the child ended by itself with status 0. A host that reaps every child (or ignores
// SIGCHLD) leaves nothing to wait for: the text, complete or not, is then judged by its reader.
bool Reap(pid_t child) noexcept
{
    int status = 0;
    for (;;) {
        if (waitpid(child, &status, 0) == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (errno == EINTR) continue;
        // ECHILD means the host reaped it already; the caller then judges the text alone.
        return errno == ECHILD;
    }
}

// The read end returns EOF once the child has ended (its write end closes with it).
enum class Progress { kMore, kEnded, kFailed };

Progress ReadAvailable(int fd, std::string& text) noexcept
{
    char chunk[kReadChunk];
    const ssize_t count = read(fd, chunk, sizeof chunk);
    if (count > 0) {
        text.append(chunk, static_cast<size_t>(count));
        return Progress::kMore;
    }
    if (count == 0) return Progress::kEnded;
    return errno == EINTR || errno == EAGAIN ? Progress::kMore : Progress::kFailed;
}

}  // namespace

std::optional<std::string> TextFromChildProcess(std::mutex& heldAcrossFork, const std::function<std::string()>& work,
                                                const std::function<bool()>& keepWaiting)
{
    int fds[2];
    // O_CLOEXEC keeps both ends out of programs that other threads may exec.
    if (pipe2(fds, O_CLOEXEC) != 0) return std::string();
    pid_t child = -1;
    {
        // Forking under the mutex means no other thread is holding it at the fork, so what it
        // guards is consistent in the child's copy.
        const std::lock_guard<std::mutex> lock(heldAcrossFork);
        child = fork();
        if (child == 0) {
            close(fds[0]);
            RunChild(work, fds[1]);
        }
    }
    // Once the parent's write end is closed, the child's exit is the last close, and read reports
    // end of file.
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        return std::string();
    }
    std::string text;
    Progress progress = Progress::kMore;
    while (progress == Progress::kMore) {
        if (!keepWaiting()) {
            kill(child, SIGKILL);
            static_cast<void>(Reap(child));
            close(fds[0]);
            return std::nullopt;
        }
        pollfd ready{fds[0], POLLIN, 0};
        // keepWaiting is asked again at least every kChildProcessPollMs; a timeout only loops.
        const int count = poll(&ready, 1, kChildProcessPollMs);
        if (count > 0) {
            progress = ReadAvailable(fds[0], text);
        } else if (count < 0 && errno != EINTR) {
            progress = Progress::kFailed;
        }
    }
    close(fds[0]);
    // A child that is still writing is ended, so that Reap does not wait on it.
    if (progress == Progress::kFailed) kill(child, SIGKILL);
    const bool succeeded = Reap(child);
    // Text that ended early or came from a failed child is discarded.
    return progress == Progress::kEnded && succeeded ? text : std::string();
}
