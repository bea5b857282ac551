/*
 * Turns the port list from the USB discovery layer into serial numbers and open links, enumerating
 * the ports afresh on every call. Each probe opens its own link through OpenLink and releases it
 * when the probe returns. OpenGeneratorBySerial therefore opens the matching port a second time,
 * after its probe has let it go. A port that will not open yields no link, so such a generator is
 * neither probed nor returned.
 */
#include "wq_discovery.h"

#include <array>
#include <utility>

#include "usb_discovery.h"
#include "wq_calibration.h"

namespace {

std::shared_ptr<UsbInterface> OpenLink(const std::string& port)
{
    SerialPort serial = SerialPort::Open(port);
    if (!serial.IsOpen()) return nullptr;
    return std::make_shared<UsbInterface>(std::move(serial));
}

}  // namespace

std::vector<std::string> FindGeneratorPorts() { return FindGeneratorPortPaths(); }

int ProbeSerialNumber(const std::string& port)
{
    const auto link = OpenLink(port);
    if (!link) return -1;
    CalibrationTable page0;
    (void)link->ReadCalPage(0, page0.Page(0));
    if (!link->ReadCalPage(0, page0.Page(0))) return -1;
    return page0.SerialNumber();
}

int ListSerialNumbers(int* serials)
{
    int count = 0;
    for (const auto& port : FindGeneratorPorts()) {
        // `serials` must have room for kMaxGenerators entries. The cap is checked before each
        // probe, so no port past the limit is opened.
        if (count == kMaxGenerators) break;
        const int serial = ProbeSerialNumber(port);
        // -1 means the port did not open or the generator did not answer; such ports leave no gap
        // in `serials`.
        if (serial != -1) serials[count++] = serial;
    }
    return count;
}

std::shared_ptr<UsbInterface> OpenFirstGenerator()
{
    for (const auto& port : FindGeneratorPorts()) {
        if (auto link = OpenLink(port)) return link;
    }
    return nullptr;
}

std::shared_ptr<UsbInterface> OpenGeneratorBySerial(int serial)
{
    for (const auto& port : FindGeneratorPorts()) {
        if (ProbeSerialNumber(port) != serial) continue;
        if (auto link = OpenLink(port)) return link;
    }
    return nullptr;
}
