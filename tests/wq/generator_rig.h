// Simulated generators plugged into a fake sysfs tree, for tests that go through discovery and
// the exports. Closes every handle the test left open before the generators go away.
#pragma once

#include <memory>
#include <vector>

#include "calibration_image.h"
#include "fake_sysfs.h"
#include "simulated_generator.h"
#include "wq_api.h"

namespace wqtest {

class GeneratorRig {
public:
    ~GeneratorRig()
    {
        for (int handle = 0; handle < 16; ++handle) wqCloseDevice(handle);
    }

    // Plugs in a generator at the next USB port.
    wqsim::SimulatedGenerator& Add(const wqsim::FlashImage& flash)
    {
        m_generators.push_back(std::make_unique<wqsim::SimulatedGenerator>(flash));
        // Ports 1-10, 1-11, ...: the scan order (by USB device path) is then the order of plugging.
        m_sysfs.AddSerialDevice(9 + static_cast<int>(m_generators.size()), m_generators.back()->SlavePath());
        return *m_generators.back();
    }
    wqsim::SimulatedGenerator& AddUncalibrated(int serial) { return Add(wqsim::UncalibratedFlash(serial)); }

    wqsim::FakeSysfs& Sysfs() { return m_sysfs; }
    wqsim::SimulatedGenerator& operator[](size_t k) { return *m_generators[k]; }

private:
    std::vector<std::unique_ptr<wqsim::SimulatedGenerator>> m_generators;
    wqsim::FakeSysfs m_sysfs;
};

}  // namespace wqtest
