// The exception that the signal-processing arrays throw when an allocation cannot be made.
#pragma once

#include <exception>
#include <string>
#include <utility>

class qv_exception : public std::exception {
public:
    explicit qv_exception(std::string message) : m_message(std::move(message)) {}

    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};
