// Exported functions of the generator library: handle and argument checks, then one call into
// the device, the serial link or discovery.
#include "wq_api.h"

extern "C" {

const char* wqGetStatusString(int status)
{
    switch (status) {
    case wqStatusNoError: return "No error";
    case wqStatusSettingClamped: return "Setting clamped";
    case wqStatusNullPointer: return "Null pointer supplied";
    case wqStatusInvalidDeviceHandle: return "Invalid device handle";
    case wqStatusNoDeviceFound: return "No device found";
    case wqStatusInvalidParameter: return "Invalid parameter supplied";
    default: return "Unknown status";  // -5 included: it has no text of its own
    }
}

const char* wqGetAPIVersion(void) { return "1.0.5"; }

}  // extern "C"
