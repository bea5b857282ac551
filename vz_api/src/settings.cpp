/*
 * Defines the two declared DeviceSettings methods with empty bodies.
 */
#include "settings.h"

void DeviceSettings::SetDefaults() {}

void DeviceSettings::SetFrequencyLimits(int) {}
