// Seam: where the decimating filter's frame transforms (frame_transforms.h) are measured, away
// from this process's FFTW planner. The shipped library measures them in a child process
// (platform/frame_transform_measuring_child.cpp); the tests use a stand-in they can hold.
#pragma once

#include <functional>
#include <optional>
#include <string>

// Measures the frame transforms of n points and returns FFTW's wisdom as text, empty when nothing
// was measured. Holds no lock of this process while it measures. keepWaiting is asked at least
// every few tens of milliseconds; once it returns false the measuring is abandoned and the result
// is nullopt.
[[nodiscard]] std::optional<std::string> MeasureFrameTransformsAway(int n, const std::function<bool()>& keepWaiting);
