/*
 * Turns fuzzer bytes into values chosen to break arithmetic, and into overwrites of byte images.
 * Each helper first consumes a bool. When it is true, the helper picks from a fixed table of
 * extreme values; otherwise it reads an arbitrary value from the remaining bytes. Everything reads
 * the same provider in order, so the order of calls decides which input bytes become which value.
 */
#include "fuzz_input.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace fuzzin {

namespace {

constexpr double kHostileDoubles[] = {
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::max(),
    -std::numeric_limits<double>::max(),
    std::numeric_limits<double>::denorm_min(),
    -std::numeric_limits<double>::denorm_min(),
    std::numeric_limits<double>::min(),
    0.0,
    -0.0,
    -1.0,
    1e300,
    -1e300,
    9.3e18,
    -9.3e18,
    2.2e9,
    -2.2e9,
};

constexpr int kHostileInts[] = {
    std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), -1, 0, 1, 2, 3, 4, 7, 8, 16, 255, 65536,
};

template <class T>
void Put(std::vector<uint8_t>& image, std::size_t offset, T value)
{
    // The copy is clamped to the bytes left after offset, which must be below the image size. A
    // double written three bytes before the end keeps only its first three bytes.
    std::memcpy(image.data() + offset, &value, std::min(sizeof value, image.size() - offset));
}

}  // namespace

float HostileFloat(FuzzedDataProvider& in)
{
    const double value = HostileDouble(in);
    // Converting a finite double outside the float range is undefined, so such values are mapped
    // by sign instead: 1e300 becomes +inf. NaN converts directly.
    if (std::isnan(value) || std::fabs(value) <= std::numeric_limits<float>::max()) {
        return static_cast<float>(value);
    }
    return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
}

double HostileDouble(FuzzedDataProvider& in)
{
    if (in.ConsumeBool()) {
        return in.PickValueInArray(kHostileDoubles);
    }
    return in.ConsumeFloatingPoint<double>();
}

int HostileInt(FuzzedDataProvider& in)
{
    if (in.ConsumeBool()) {
        return in.PickValueInArray(kHostileInts);
    }
    return in.ConsumeIntegral<int>();
}

void Patch(FuzzedDataProvider& in, std::vector<uint8_t>& image, int patches)
{
    // The image check keeps the modulo below from dividing by zero. Patching also stops early once
    // the provider runs dry.
    for (int n = 0; n < patches && in.remaining_bytes() > 0 && !image.empty(); ++n) {
        const std::size_t offset = in.ConsumeIntegral<uint32_t>() % image.size();
        switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0: {
            // ConsumeBytes returns fewer bytes than asked once input runs out, so the copy is
            // clamped to both the run and the room left.
            const std::vector<uint8_t> run = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<std::size_t>(1, 64));
            std::copy_n(run.begin(), std::min(run.size(), image.size() - offset), image.begin() + static_cast<std::ptrdiff_t>(offset));
            break;
        }
        case 1:
            Put(image, offset, HostileFloat(in));
            break;
        case 2:
            Put(image, offset, HostileDouble(in));
            break;
        case 3:
            Put(image, offset, in.PickValueInArray<uint16_t>({0, 1, 0x7FFF, 0x8000, 0xFFFF}));
            break;
        default: {
            // Blank or erased memory over a stretch of the image.
            const std::size_t length = std::min(in.ConsumeIntegralInRange<std::size_t>(1, 1 << 20), image.size() - offset);
            std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(offset), length, in.ConsumeBool() ? 0x00 : 0xFF);
            break;
        }
        }
    }
}

}  // namespace fuzzin
