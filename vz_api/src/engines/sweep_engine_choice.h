// Which engine a swept measurement runs on, and the bandwidth limits of each: the RBW range of
// the engine, the video ratio (RBW / VBW to the nearest integer) and its cap, and the sample
// count the FFT processor takes per call.
#pragma once

enum class SweepEngineKind { kBroadband, kSlow, kFast, kMidrange };

// Broadband for RBW above 300 kHz with start >= 200 MHz and stop - start >= 200 MHz; otherwise slow
// below a 201 kHz span; otherwise fast for spans of 99 MHz and more, on device type 1, for starts
// below 16 MHz with image reject, and on device type 3 above 4 GHz; midrange in every other case.
SweepEngineKind ChooseSweepEngine(double rbw, double startFreq, double stopFreq, double span, bool imageReject,
                                  int deviceType) noexcept;

// Limits rbw (Hz) to the engine's range: slow 0.1 Hz to 120 kHz, fast 6.5 to 250 kHz, midrange
// 30 Hz to 250 kHz; the broadband engine takes any RBW. The midrange engine's window (RBW shape
// `shape`) must also keep N at most 65536, so that a step's blocks fit the one byte the instrument's
// segment sweep carries them in: the confined-Gaussian shape from about 39.31 Hz. True when rbw
// changed.
bool ClampRbwToEngine(SweepEngineKind kind, int shape, double& rbw) noexcept;

struct VideoRatio {
    int ratio;    // segments' worth of RBW per video bandwidth, at least 1
    bool capped;  // lowered to the engine's cap
};

// r = floor(rbw / vbw + 0.5), capped at 256 / N for the fast engine and 65536 / N for the midrange
// engine (each cap at least 1, so that the processor's buffer holds one window); the slow engine
// has no cap. A ratio below 1 (a VBW above the clamped RBW) counts as 1 and is not a cap. An
// unreasonably large ratio of the slow engine is left to the processor's limits.
VideoRatio ChooseVideoRatio(SweepEngineKind kind, double rbw, double vbw, int fftSize) noexcept;

// Samples per processor call, the 256 skipped ones included: ((N r + 767) / 512) x 512.
int ProcessorBufferLength(int fftSize, int ratio) noexcept;
