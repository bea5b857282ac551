// Calibration server of the tests: a real HTTP server on 127.0.0.1 (ephemeral port) that serves
// correction tables, refuses, truncates, stalls and redirects on demand, and records what it was
// asked. The library's own HTTP client talks to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SimHttpAnswer {
    int status = 200;
    std::vector<uint8_t> body;
    // Content-Length announced as the full body, but the connection is dropped after this many
    // bytes (-1: the whole body is sent).
    long cutAfter = -1;
    // After this many bytes the server stops sending until the client gives up (-1: no stall).
    long stallAfter = -1;
    std::string redirectTo;  // non-empty: 302 to this path
};

struct SimHttpRequest {
    std::string method;
    std::string path;
    std::string userAgent;
    std::string cacheControl;
    std::string pragma;
};

class SimCalServer {
public:
    SimCalServer();
    ~SimCalServer();
    SimCalServer(const SimCalServer&) = delete;
    SimCalServer& operator=(const SimCalServer&) = delete;

    // "http://127.0.0.1:<port>"
    [[nodiscard]] std::string BaseUrl() const;
    void Serve(const std::string& path, SimHttpAnswer answer);
    // Answer for paths without their own; default 404 with a large HTML body.
    void ServeByDefault(SimHttpAnswer answer);
    [[nodiscard]] std::vector<SimHttpRequest> Requests() const;
    void ClearRequests();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
