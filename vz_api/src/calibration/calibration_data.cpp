/*
 * Allocates both raw images zero-filled at fixed sizes; no model yet.
 */
#include "calibration/calibration_data.h"

CalibrationData::CalibrationData() : m_tableImage(kTableImageSize, 0), m_eepromImage(kEepromImageSize, 0) {}
