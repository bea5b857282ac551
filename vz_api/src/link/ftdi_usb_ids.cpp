/*
 * Parses a build-time text of vendor:product pairs into UsbId values and checks a pair against the
 * result. Trimming, hex parsing and entry splitting each reject on any fault, and the list parser
 * returns nullopt as soon as one entry fails.
 */
#include "link/ftdi_usb_ids.h"

#include <algorithm>

namespace {

std::string_view TrimBlanks(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<uint16_t> ParseHex16(std::string_view text)
{
    // At most four digits, so the value fits 16 bits and the cast loses nothing; a 0x prefix is
    // not accepted.
    if (text.empty() || text.size() > 4) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return static_cast<uint16_t>(value);
}

std::optional<UsbId> ParseEntry(std::string_view entry)
{
    entry = TrimBlanks(entry);
    // Only the whole entry is trimmed, so blanks around the colon, as in "0403 : 6010", fail the
    // hex parse; a second colon fails the product parse.
    const size_t colon = entry.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const auto vendor = ParseHex16(entry.substr(0, colon));
    const auto product = ParseHex16(entry.substr(colon + 1));
    if (!vendor || !product) {
        return std::nullopt;
    }
    return UsbId{*vendor, *product};
}

}  // namespace

std::optional<std::vector<UsbId>> ParseUsbIdList(std::string_view text)
{
    std::vector<UsbId> ids;
    while (true) {
        // With no comma the whole rest is the last entry; a trailing comma leaves an empty last
        // entry, which fails.
        const size_t comma = text.find(',');
        const auto id = ParseEntry(text.substr(0, comma));
        if (!id) {
            return std::nullopt;
        }
        // Duplicate pairs are kept.
        ids.push_back(*id);
        if (comma == std::string_view::npos) {
            return ids;
        }
        text.remove_prefix(comma + 1);
    }
}

bool UsbIdListed(const std::vector<UsbId>& ids, uint16_t vendor, uint16_t product)
{
    return std::find(ids.begin(), ids.end(), UsbId{vendor, product}) != ids.end();
}
