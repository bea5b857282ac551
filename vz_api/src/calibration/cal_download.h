// Download of a missing correction table from the maker's calibration server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Base URL of the calibration server: scheme, host and optional port, e.g. "https://host:8443".
// Built in from the VZ_CAL_SERVER_URL build setting, empty by default (no download is tried).
// Process-wide; tests point it at a local server.
void SetCalServerBaseUrl(std::string baseUrl);
[[nodiscard]] std::string CalServerBaseUrl();

// "/custdata/P" + first four digits + "/D" + eight digits + ".bin" for the serial number.
[[nodiscard]] std::string CalTablePath(int serialNumber);

// Fetches the table of this serial number into tableImage (768000 bytes; at most that many are
// stored, in user agent "MyAgent"). *bytesRead = body bytes received. True when the server
// answered 2xx with at least requiredBytes. False at once, without touching the network, when no
// base URL is configured or it is not http(s).
[[nodiscard]] bool DownloadCalTable(int serialNumber, uint8_t* tableImage, int* bytesRead, std::size_t requiredBytes);
