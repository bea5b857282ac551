// Where the attached generators are: the device nodes of the serial ports whose USB device is
// a Quorvane generator (vendor 6738, product 0101).
//
// The shipped library looks in /sys and /dev (platform/usb_discovery_sysfs.cpp); the tests look in
// a fake tree in a temporary folder.
#pragma once

#include <string>
#include <vector>

// Device-node paths, sorted by USB device path, then tty name, so that the order is stable.
// Does not block on any device; an empty list when nothing matches or sysfs cannot be read.
std::vector<std::string> FindGeneratorPortPaths();
