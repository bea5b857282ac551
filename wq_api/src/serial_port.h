// A generator's USB virtual serial port, opened for exclusive use, in raw 8N1 mode.
//
// The termios implementation (platform/serial_port.cpp) is used both by the shipped library and
// by the tests, which put a pseudo-terminal with a simulated generator on the other side: it runs
// for real in both. The fuzz targets link an in-process stand-in instead, which hands each request
// straight to the simulated generator (a pty round trip per exchange would cost most of their
// time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Time-outs of one transfer, in milliseconds. A read ends at readTotalPerByteMs x size +
// readTotalConstantMs after the call, or once more than readIntervalMs pass between two bytes
// after the first one. A write ends at writeTotalPerByteMs x size + writeTotalConstantMs.
struct SerialTimeouts {
    int readIntervalMs = 150;
    int readTotalPerByteMs = 1;
    int readTotalConstantMs = 250;
    int writeTotalPerByteMs = 1;
    int writeTotalConstantMs = 250;
};

// Outcome of a read or a write: the bytes moved, and errno of the system error that ended it
// early (0 when it ended by completion or time-out).
struct SerialTransfer {
    size_t count = 0;
    int error = 0;
};

class SerialPort {
public:
    // Opens the device node for reading and writing. Fails (returns a closed port) when the node
    // does not open, is not a terminal, or is held by another descriptor, in this process or
    // another (flock; TIOCEXCL is set as well but does not stop root).
    static SerialPort Open(const std::string& path);

    SerialPort() = default;
    SerialPort(SerialPort&& other) noexcept;
    SerialPort& operator=(SerialPort&& other) noexcept;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort();

    bool IsOpen() const { return m_fd >= 0; }
    void SetTimeouts(const SerialTimeouts& timeouts) { m_timeouts = timeouts; }

    // Block until `size` bytes moved, a time-out or a system error.
    SerialTransfer Read(uint8_t* data, size_t size);
    SerialTransfer Write(const uint8_t* data, size_t size);

    // Drops bytes received but not read yet (a late reply tail from an earlier exchange).
    void DiscardInput();
    // Drops input until none has come for longer than the read interval, or for at most
    // `limitMs` (the tail of a reply that came after a read gave up on it).
    void DrainInput(int limitMs);

private:
    explicit SerialPort(int fd) : m_fd(fd) {}
    void Close();

    int m_fd = -1;
    SerialTimeouts m_timeouts;
};

// The system's message for an errno value, in `buffer` or in a constant text of the C library;
// allocates nothing.
const char* SystemErrorText(int error, std::span<char> buffer);
