// HTTP download over libcurl's easy interface. curl_global_init runs once; there is no
// curl_global_cleanup, since the host program may use libcurl itself.
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "calibration/http_download.h"

namespace {

// Redirects are followed at most this many times; a longer chain makes curl_easy_perform fail, so
// the download returns false.
constexpr long kMaxRedirects = 5;

// Process-wide timeouts read by every later download; the mutex pairs each set with each get, so a
// download copies one consistent set at its start.
struct TimeoutState {
    std::mutex mutex;
    HttpTimeouts timeouts;
};

TimeoutState& Timeouts()
{
    // Allocated once and never deleted, so the mutex is still alive while other static objects are
    // being destroyed.
    static TimeoutState* const state = new TimeoutState;
    return *state;
}

// Where WriteBody puts the body: received never exceeds capacity, and capped records that offered
// bytes were dropped.
struct Sink {
    uint8_t* buffer;
    std::size_t capacity;
    std::size_t received = 0;
    bool capped = false;
};

// Returning less than offered stops the transfer; that is how the cap ends it.
std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const std::size_t offered = size * count;
    // Takes what still fits. With capacity 100, received 90 and 16 bytes offered, 10 are copied,
    // capped is set and 10 is returned, which libcurl answers with CURLE_WRITE_ERROR.
    const std::size_t taken = std::min(offered, sink->capacity - sink->received);
    std::memcpy(sink->buffer + sink->received, data, taken);
    sink->received += taken;
    if (taken < offered) {
        sink->capped = true;
    }
    return taken;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

void SetHttpTimeouts(const HttpTimeouts& timeouts)
{
    const std::lock_guard lock(Timeouts().mutex);
    Timeouts().timeouts = timeouts;
}

HttpTimeouts GetHttpTimeouts()
{
    const std::lock_guard lock(Timeouts().mutex);
    return Timeouts().timeouts;
}

// Fetches url into buffer and reports the bytes kept through received, even when the result is
// false. True only for a transfer that ended normally or was cut by the cap, with a 2xx final
// status; a body longer than capacity therefore still succeeds, truncated to capacity.
bool HttpDownload(const std::string& url, const char* userAgent, uint8_t* buffer, std::size_t capacity,
                  std::size_t* received)
{
    *received = 0;
    static std::once_flag initialised;
    static CURLcode initResult = CURLE_FAILED_INIT;
    // The result of the single global init is kept, so after a failed init every call returns
    // false without trying again.
    std::call_once(initialised, [] { initResult = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (initResult != CURLE_OK) {
        return false;
    }
    const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        return false;
    }
    curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    // Owns the list from here on; if the second append fails, the first node is still freed by
    // this holder.
    const std::unique_ptr<curl_slist, ListDeleter> headerList(headers);
    if (headers == nullptr || curl_slist_append(headers, "Pragma: no-cache") == nullptr) {
        return false;
    }
    const HttpTimeouts timeouts = GetHttpTimeouts();
    Sink sink{buffer, capacity};
    CURL* h = easy.get();
    // The && chain stops at the first option libcurl refuses. FAILONERROR turns statuses of 400
    // and above into an error, NOSIGNAL keeps timeouts off signals, and a speed under 1 byte per
    // second for lowSpeedSeconds ends a stalled transfer.
    bool configured = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeouts.connectMs) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeouts.totalMs) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeouts.lowSpeedSeconds) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
    if (!configured) {
        return false;
    }
    const CURLcode result = curl_easy_perform(h);
    *received = sink.received;
    // Stays 0 when no response arrived, which fails the 2xx test below.
    long status = 0;
    (void)curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    const bool ended = result == CURLE_OK || (result == CURLE_WRITE_ERROR && sink.capped);
    return ended && status >= 200 && status < 300;
}
