#include "calibration/correction_loader.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "calibration/cal_download.h"
#include "calibration/cal_folder.h"
#include "base/correction_files.h"
#include "calibration/corrections_k7.h"
#include "calibration/corrections_k9.h"
#include "calibration/file_store.h"
#include "link/usb_link.h"
#include "vz_api.h"

namespace {

// The smaller model reads rows 0 to 12 only, which lie within the first 400000 bytes; the larger
// model's trailer (reference trim, timebase word) sits at the very end, so it needs all of it.
constexpr std::size_t kMinDownloadSmaller = 400000;

std::string SerialDigits(int serialNumber)
{
    char digits[16] = {};
    std::snprintf(digits, sizeof digits, "%08d", serialNumber);
    return digits;
}

bool IsLargeModel(int deviceType) { return deviceType != vzDeviceTypeK7Basic && deviceType != vzDeviceTypeK7Preamp; }

}  // namespace

std::string SmallFileName(const std::string& folder, int serialNumber)
{
    return folder + SerialDigits(serialNumber) + ".kqr";
}

std::string TableFileName(const std::string& folder, int serialNumber)
{
    return folder + "D" + SerialDigits(serialNumber) + ".bin";
}

int LoadCorrections(CalibrationData& calibration, const CalIdentity& identity, UsbLink& link)
{
    using namespace cal_layout;
    calibration.m_deviceType = identity.deviceType;
    uint8_t* table = calibration.m_tableImage.data();
    uint8_t* small = calibration.m_eepromImage.data();
    const bool large = IsLargeModel(identity.deviceType);
    const std::size_t tableSize = large ? kK9TableSize : kK7TableSize;
    if (large) {
        calibration.m_corrections = std::make_unique<CorrectionsK9>(identity.deviceType, table, small);
    } else {
        calibration.m_corrections = std::make_unique<CorrectionsK7>(identity.deviceType, table, small);
    }

    const std::optional<std::string> folder = CalFileFolder();
    std::string smallName;
    std::string tableName;
    bool smallPresent = false;
    bool tablePresent = false;
    if (folder) {
        smallName = SmallFileName(*folder, identity.serialNumber);
        tableName = TableFileName(*folder, identity.serialNumber);
        smallPresent = ReadWholeFile(smallName, small, kSmallFileSize);
        tablePresent = ReadWholeFile(tableName, table, tableSize);
    }

    if (!smallPresent || !tablePresent) {
        // Sources that leave an image unfilled write zeros for it, never the bytes of an
        // instrument opened earlier in this slot.
        if (!smallPresent) {
            std::fill(calibration.m_eepromImage.begin(), calibration.m_eepromImage.end(), uint8_t{0});
        }
        if (!tablePresent) {
            std::fill(calibration.m_tableImage.begin(), calibration.m_tableImage.end(), uint8_t{0});
        }
        if (identity.calInFlash) {
            if (!link.ReadCalFlash(small, table, large)) {
                return vzStatusCalDownloadFailed;
            }
        } else {
            if (!smallPresent && !link.ReadCalEeprom(small)) {
                return vzStatusCalDownloadFailed;
            }
            if (!tablePresent && identity.deviceType != vzDeviceTypeK7Basic) {
                int bytesRead = 0;
                const std::size_t required = large ? kK9TableSize : kMinDownloadSmaller;
                if (!DownloadCalTable(identity.serialNumber, table, &bytesRead, required)) {
                    return vzStatusCalDownloadFailed;
                }
            }
        }
        // A file that cannot be written is fetched again at the next open; the images in memory
        // serve this one.
        if (folder) {
            (void)WriteFileAtomically(smallName, small, kSmallFileSize);
            (void)WriteFileAtomically(tableName, table, tableSize);
        }
    }
    return calibration.m_corrections->Init(link);
}
