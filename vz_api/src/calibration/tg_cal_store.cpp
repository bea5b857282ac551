/*
 * Maps a tracking generator's serial number to its file in the calibration folder and reads or
 * writes the fixed-size image there; without a folder every read fails and every write does
 * nothing.
 */
#include "calibration/tg_cal_store.h"

#include <cstdio>
#include <optional>

#include "calibration/cal_folder.h"
#include "calibration/file_store.h"

std::string TgCalFolderStore::FileName(int serialNumber)
{
    const std::optional<std::string> folder = CalFileFolder();
    if (!folder) return {};
    char name[16];
    // Serial 1234 gives "00001234.tg", appended to the folder with no separator added.
    std::snprintf(name, sizeof name, "%08d.tg", serialNumber);
    return *folder + name;
}

bool TgCalFolderStore::Read(int serialNumber, uint8_t* image)
{
    const std::string path = FileName(serialNumber);
    return !path.empty() && ReadWholeFile(path, image, TgInterface::kImageSize);
}

void TgCalFolderStore::Write(int serialNumber, const uint8_t* image)
{
    const std::string path = FileName(serialNumber);
    // A failed write is dropped; the caller is not told.
    if (!path.empty()) (void)WriteFileAtomically(path, image, TgInterface::kImageSize);
}
