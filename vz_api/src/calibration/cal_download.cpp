/*
 * Fetches a correction table over HTTP(S) from a configurable server base URL, guarded by a mutex
 * because opens may run on other threads. The serial number gives the path, which is appended to
 * the base URL; the body lands directly in the caller's table image.
 */
#include "calibration/cal_download.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "base/correction_files.h"
#include "calibration/http_download.h"

#ifndef VZ_CAL_SERVER_URL
// An empty default fails the http(s) check in DownloadCalTable, so no download is tried.
#define VZ_CAL_SERVER_URL ""
#endif

namespace {

struct ServerState {
    std::mutex mutex;
    std::string baseUrl = VZ_CAL_SERVER_URL;
};

ServerState& Server()
{
    // Never destroyed, so calls made during process teardown still find a live mutex.
    static ServerState* const state = new ServerState;
    return *state;
}

bool IsHttpUrl(const std::string& url) { return url.starts_with("http://") || url.starts_with("https://"); }

}  // namespace

void SetCalServerBaseUrl(std::string baseUrl)
{
    const std::lock_guard lock(Server().mutex);
    Server().baseUrl = std::move(baseUrl);
}

std::string CalServerBaseUrl()
{
    const std::lock_guard lock(Server().mutex);
    return Server().baseUrl;
}

// Example: serial 1234 gives "00001234" and so "/custdata/P0000/D00001234.bin".
std::string CalTablePath(int serialNumber)
{
    char digits[16] = {};
    std::snprintf(digits, sizeof digits, "%08d", serialNumber);
    const std::string text(digits);
    return "/custdata/P" + text.substr(0, 4) + "/D" + text + ".bin";
}

bool DownloadCalTable(int serialNumber, uint8_t* tableImage, int* bytesRead, std::size_t requiredBytes)
{
    *bytesRead = 0;
    std::string base = CalServerBaseUrl();
    // Trailing slashes are stripped so that joining with the path, which begins with '/', leaves
    // exactly one separator.
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    if (!IsHttpUrl(base)) {
        return false;
    }
    std::size_t received = 0;
    const bool answered =
        HttpDownload(base + CalTablePath(serialNumber), "MyAgent", tableImage, cal_layout::kTableImageSize, &received);
    *bytesRead = static_cast<int>(received);
    // A 2xx answer with a short body still fails.
    return answered && received >= requiredBytes;
}
