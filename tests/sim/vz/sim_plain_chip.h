// A chip that is only listed: its interfaces carry the given descriptions and serials and ignore
// what is written to them. Builds list layouts for discovery tests (unpaired or duplicate
// interfaces, foreign chips).
#pragma once

#include <vector>

#include "sim_usb_device.h"

class SimPlainChip : public SimUsbDevice {
public:
    explicit SimPlainChip(std::vector<Interface> interfaces) : SimUsbDevice(std::move(interfaces), 0) {}

protected:
    void OnWrite(int, const uint8_t*, std::size_t, uint64_t) override {}
};
