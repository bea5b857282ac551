// Serial port over termios. The port is raw (the tty layer must not rewrite, swallow or echo
// packet bytes) and non-blocking; transfers wait with poll() so that they can emulate per-call
// total time-outs and the gap time-out between received bytes.
#include "serial_port.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsUntil(Clock::time_point when)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

[[nodiscard]] bool MakeRaw(int fd)
{
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return false;
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) return false;
    tcflush(fd, TCIOFLUSH);
    return true;
}

// Waits up to `timeoutMs` for `events` on `fd`: the events that came (0 at the time-out or on an
// interruption), or -1 on a poll failure with errno set.
int WaitFor(int fd, short events, int timeoutMs)
{
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, timeoutMs);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    return ready == 0 ? 0 : entry.revents;
}

// Waits until `limit` for input on `fd` and reads up to `size` bytes of it: the count read, 0 when
// nothing came in time, or -1 with errno set on a failure or a hang-up.
ssize_t ReceiveBefore(int fd, uint8_t* data, size_t size, Clock::time_point limit)
{
    for (;;) {
        const int events = WaitFor(fd, POLLIN, MillisecondsUntil(limit));
        if (events < 0) return -1;
        if (events != 0) {
            const ssize_t n = ::read(fd, data, size);
            if (n > 0) return n;
            // With VMIN = VTIME = 0 an empty read is normal; after a hang-up it is final.
            if (n == 0 && (events & (POLLHUP | POLLERR))) {
                errno = EIO;
                return -1;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return -1;
        }
        if (Clock::now() >= limit) return 0;
    }
}

}  // namespace

SerialPort SerialPort::Open(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return SerialPort{};
    SerialPort port{fd};
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return SerialPort{};
    if (!MakeRaw(fd)) return SerialPort{};
    ioctl(fd, TIOCEXCL);  // best effort: keeps other non-root users off the port
    return port;
}

void SerialPort::Close()
{
    if (m_fd < 0) return;
    // The exclusive flag belongs to the tty, not to this descriptor: clear it so that the port
    // opens again while another descriptor keeps the tty alive.
    ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);
    m_fd = -1;
}

SerialTransfer SerialPort::Read(uint8_t* data, size_t size)
{
    SerialTransfer result;
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(m_timeouts.readTotalPerByteMs) * size +
                                                            m_timeouts.readTotalConstantMs);
    auto gapDeadline = deadline;
    while (result.count < size) {
        const ssize_t n = ReceiveBefore(m_fd, data + result.count, size - result.count, std::min(deadline, gapDeadline));
        if (n < 0) {
            result.error = errno;
            break;
        }
        if (n == 0) break;
        result.count += static_cast<size_t>(n);
        gapDeadline = Clock::now() + std::chrono::milliseconds(m_timeouts.readIntervalMs);
    }
    return result;
}

SerialTransfer SerialPort::Write(const uint8_t* data, size_t size)
{
    SerialTransfer result;
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(m_timeouts.writeTotalPerByteMs) *
                                                                       size +
                                                                   m_timeouts.writeTotalConstantMs);
    while (result.count < size) {
        const ssize_t n = ::write(m_fd, data + result.count, size - result.count);
        if (n > 0) {
            result.count += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            result.error = errno;
            break;
        }
        if (Clock::now() >= deadline) break;
        if (WaitFor(m_fd, POLLOUT, MillisecondsUntil(deadline)) < 0) {
            result.error = errno;
            break;
        }
    }
    return result;
}

void SerialPort::DiscardInput() { tcflush(m_fd, TCIFLUSH); }

void SerialPort::DrainInput(int limitMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    const auto quiet = std::chrono::milliseconds(m_timeouts.readIntervalMs);
    auto quietEnd = Clock::now() + quiet;
    std::array<uint8_t, 256> scratch;
    while (ReceiveBefore(m_fd, scratch.data(), scratch.size(), std::min(deadline, quietEnd)) > 0)
        quietEnd = Clock::now() + quiet;
    DiscardInput();
}
