// The parts of SerialPort that every implementation shares (the termios port of the library, the
// in-process port of the fuzz targets): ownership of the handle, closed once, and error texts.
#include <cstring>
#include <utility>

#include "serial_port.h"

SerialPort::SerialPort(SerialPort&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_timeouts(other.m_timeouts)
{
}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept
{
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
        m_timeouts = other.m_timeouts;
    }
    return *this;
}

SerialPort::~SerialPort() { Close(); }

const char* SystemErrorText(int error, std::span<char> buffer) { return strerror_r(error, buffer.data(), buffer.size()); }
