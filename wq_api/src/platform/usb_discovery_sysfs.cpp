// Shipped discovery: the running system's sysfs and device nodes.
#include "sysfs_scan.h"
#include "usb_discovery.h"

std::vector<std::string> FindGeneratorPortPaths() { return ScanUsbTtys("/sys", "/dev", kGeneratorUsbIdentity); }
