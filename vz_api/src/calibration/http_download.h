// HTTP GET of a bounded body. Implemented over libcurl (http_download_curl.cpp); the tests run the
// same client against a local server, so there is no simulated implementation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Time limits of one download. An open waits for a download, so none may be unbounded.
struct HttpTimeouts {
    long connectMs = 15000;     // to establish the connection
    long lowSpeedSeconds = 30;  // abort when fewer than 1 byte/s arrive for this long
    long totalMs = 120000;      // the whole transfer
};

// Process-wide limits; the defaults suit the calibration server. Tests shorten them.
void SetHttpTimeouts(const HttpTimeouts& timeouts);
[[nodiscard]] HttpTimeouts GetHttpTimeouts();

// GET `url` (http or https only, also across redirects, at most 5 of them) with this user agent
// and no caching, copying the body into buffer. Blocks within the time limits. *received = body
// bytes stored (at most capacity). True when the server answered 2xx and the body ended, or
// reached capacity (the rest is not fetched); false on any other outcome.
[[nodiscard]] bool HttpDownload(const std::string& url, const char* userAgent, uint8_t* buffer, std::size_t capacity,
                                std::size_t* received);
