/*
 * Derives per-interface list names from one chip's serial and description strings and copies them
 * into fixed caller buffers. The interface letter is appended after the cut, so truncation never
 * removes it.
 */
#include "link/ftdi_list_names.h"

#include <algorithm>
#include <cstring>

namespace {

std::string WithSuffix(std::string_view base, std::string_view suffix, size_t maxChars)
{
    // The base is cut to leave room for the suffix: a 16-character serial with "B" keeps 14
    // characters, giving 15.
    std::string text(base.substr(0, maxChars - std::min(maxChars, suffix.size())));
    text.append(suffix);
    return text.substr(0, maxChars);
}

}  // namespace

FtdiListName FtdiInterfaceName(std::string_view chipSerial, std::string_view chipDescription,
                               unsigned interfaceIndex, unsigned interfaceCount)
{
    if (interfaceCount <= 1) {
        return {WithSuffix(chipSerial, "", kListSerialMaxChars),
                WithSuffix(chipDescription, "", kListDescriptionMaxChars)};
    }
    // Index 0 gives 'A', index 1 gives 'B'.
    const char letter = static_cast<char>('A' + interfaceIndex);
    const std::string serialSuffix(1, letter);
    const std::string descriptionSuffix{' ', letter};
    return {WithSuffix(chipSerial, serialSuffix, kListSerialMaxChars),
            WithSuffix(chipDescription, descriptionSuffix, kListDescriptionMaxChars)};
}

void CopyListText(std::string_view text, char* buffer, size_t capacity)
{
    if (buffer == nullptr || capacity == 0) {
        return;
    }
    // One byte is kept for the NUL, so a capacity of 1 yields an empty string.
    const size_t length = std::min(text.size(), capacity - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}
