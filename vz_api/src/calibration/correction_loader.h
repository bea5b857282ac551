// Builds an instrument's correction model at open: the images come from the calibration folder,
// else from the instrument (flash, or EEPROM plus the server's table), and are stored as files.
#pragma once

#include "calibration/calibration_data.h"

class UsbLink;

// What the loader needs to know about the instrument being opened.
struct CalIdentity {
    int serialNumber = 0;
    bool calInFlash = false;  // the instrument keeps both images in flash
    int deviceType = 0;       // 1 to 4
};

// Replaces the model in `calibration` with a new one for the device type and fills the images:
// - both files "<folder>%08d.kqr" (3128 bytes) and "<folder>D%08d.bin" (the table's size) present
//   and of the right size: used as they are, nothing fetched or written;
// - otherwise, calibration in flash: both images from flash; else the small image from the EEPROM
//   when its file is missing, and the table from the server when its file is missing (type 1 has
//   no table: zeros). Then both files are written, atomically.
// Runs DeviceCorr::Init last and returns its result: 0, or vzStatusUsbError when the instrument
// did not take the frames Init writes. Returns -12 (vzStatusCalDownloadFailed) when a fetch
// was incomplete (short flash transfer, EEPROM words missing, failed or short download); no file
// is written and Init does not run then.
[[nodiscard]] int LoadCorrections(CalibrationData& calibration, const CalIdentity& identity, UsbLink& link);

// Names of the two correction files in `folder` (used as a prefix, unchanged).
[[nodiscard]] std::string SmallFileName(const std::string& folder, int serialNumber);
[[nodiscard]] std::string TableFileName(const std::string& folder, int serialNumber);
