// Per-handle measurement settings: defaults, limits per device type, and the validation of the
// configuration exports.
#pragma once

class DeviceSettings {
public:
    void SetDefaults();
    void SetFrequencyLimits(int deviceType);
};
