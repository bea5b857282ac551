// Finding generators: their serial ports, their serial numbers, and opening a link to one.
// Nothing is kept between calls. A port that is already open (in this process or another) does
// not open again, so such a generator is neither probed nor opened.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "wq_usbio.h"

inline constexpr int kMaxGenerators = 16;

// Device-node paths of the attached generators, in a stable order.
std::vector<std::string> FindGeneratorPorts();

// Serial number from page 0 of the generator's calibration flash (read twice, the second answer
// counts), or -1 when the port does not open or the generator does not answer.
int ProbeSerialNumber(const std::string& port);

// Serial numbers of the attached generators that are not open and have one, at most
// kMaxGenerators, in port order. Returns how many were written to `serials`.
int ListSerialNumbers(int* serials);

// A link on the first port that opens (no probe), or none.
std::shared_ptr<UsbInterface> OpenFirstGenerator();

// A link to the generator with this serial number, or none.
std::shared_ptr<UsbInterface> OpenGeneratorBySerial(int serial);
