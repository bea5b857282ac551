// The analyzer's command and data link: interface A carries the sample streams, interface B the
// commands and the instrument's short replies. One UsbLink is embedded in every Device and lives
// for the whole process.
//
// The methods are grouped by concern, each group in its own source file:
//   usb_link.cpp          discovery and pairing, open and close, framing, stop, version
//   usb_link_tuning.cpp   synthesizer, front-end and reference commands
//   usb_link_streams.cpp  sample streams and segment sweeps
//   usb_link_queries.cpp  instrument queries, calibration memory and IF output
//
// The link has no lock: one thread at a time uses it (the engine's threads while a measurement
// runs, otherwise the caller's thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "d2xx.h"
#include "frequency_planner.h"

// Up to this many analyzers are discovered and paired.
inline constexpr int kMaxAnalyzers = 8;

// Serial number of a serial text: the decimal value of the leading digits among its first 8
// characters, 0 when it starts with none.
int SerialNumberFromText(const char* text);

// Receive buffer of a link: replies and stream data, 64-byte aligned for the signal-processing
// primitives.
struct alignas(64) LinkIoBuffer {
    static constexpr uint32_t kSize = 65536;
    uint8_t bytes[kSize];
};

class UsbLink {
public:
    // Command letter plus at most four argument bytes.
    static constexpr int kMaxCommandLength = 5;
    static constexpr int kCommandDelayMs = 5;

    UsbLink();
    ~UsbLink();
    UsbLink(const UsbLink&) = delete;
    UsbLink& operator=(const UsbLink&) = delete;

    // Discovery and pairing over the driver's last built list of `listCount` entries (call only when
    // it has at least 2). Records the A entries ("Quorvane A", not open) in list order, pairs them
    // with B entries ("Quorvane B", open or not) of the same serial number and moves the paired ones
    // to the front. *pairCount must be 0 on entry and receives the number of paired analyzers; only
    // the first *pairCount entries of the arrays are meaningful.
    static void EnumerateAnalyzers(int serials[kMaxAnalyzers], int dataIndex[kMaxAnalyzers],
                                   int commandIndex[kMaxAnalyzers], int* pairCount, uint32_t listCount);

    // Opens A (list entry dataIndex, 10 attempts 250 ms apart) and B (commandIndex, one attempt),
    // configures both, stops any stream and sends the start-up register word. Returns 1 when the
    // link is open (also when it already was; nothing is sent then), -1 on failure with nothing open.
    [[nodiscard]] int Open(int dataIndex, int commandIndex);

    // Closes A, then B; clears the open and reference-selected flags. No effect on a closed link.
    void Close();

    // Port cycle: the instrument drops off the bus and re-joins. Callers close the link afterwards
    // and wait 2500 ms before the instrument is opened again.
    void CycleDataPort();

    // Frames the first `length` bytes of m_command and writes the frame to `target` (interface B when
    // null), then sleeps the command pause unless noDelay. Write results are not looked at.
    void SendCommand(int length, D2xxHandle target = nullptr, bool noDelay = false);

    // Copies `bytes` (letter and 0 to 4 arguments) into m_command and sends them as SendCommand does.
    void Send(std::initializer_list<uint8_t> bytes, D2xxHandle target = nullptr, bool noDelay = false);

    // Reads a reply of up to `length` bytes (at most LinkIoBuffer::kSize) from `source` (interface B
    // when null) into IoBuffer(). The first `length` bytes are zeroed first, so bytes that did not
    // arrive read as 0. Returns the number of bytes received; judge the reply by it.
    [[nodiscard]] uint32_t ReadReply(uint32_t length, D2xxHandle source = nullptr);

    // Sends 'V' and reads the version string (up to 16 bytes) into out, NUL-terminated at
    // min(received, 15); out[received..15] are zero. Returns the number of bytes received.
    [[nodiscard]] uint32_t ReadVersion(char out[16]);

    // Stops any running sample stream and empties interface A.
    void StopStream();

    // Serial text of interface B as the driver names it (16 bytes, NUL-terminated). Returns false
    // when the driver query failed; out is then all zeros.
    [[nodiscard]] bool ReadCommandSerial(char out[16]);

    // Reads up to `size` bytes of the user area of B's chip EEPROM; returns the bytes received.
    [[nodiscard]] uint32_t ReadUserArea(void* buffer, uint32_t size);

    // Sets the model-dependent link state at open: device type (1 to 4), the attenuator step
    // (10 dB on the larger model, 5 dB on the smaller one), the planner's model and whether supply
    // readings are available.
    void ConfigureForDevice(int deviceType, bool diagnosticsSupported);

    [[nodiscard]] bool IsOpen() const { return m_linkOpen; }
    [[nodiscard]] double AttenStep() const { return m_attenStep; }
    [[nodiscard]] int LinkDeviceType() const { return m_linkDeviceType; }
    [[nodiscard]] bool DiagnosticsSupported() const { return m_diagnosticsSupported; }
    [[nodiscard]] bool ReferenceSet() const { return m_referenceSet; }
    [[nodiscard]] bool IfOutputActive() const { return m_ifOutputActive; }
    [[nodiscard]] int SentFrontEndMode() const { return m_sentFrontEndMode; }
    [[nodiscard]] FrequencyPlanner& Planner() { return *m_planner; }
    [[nodiscard]] const FrequencyPlanner& Planner() const { return *m_planner; }
    [[nodiscard]] uint8_t* IoBuffer() { return m_ioBuffer->bytes; }

private:
    std::unique_ptr<FrequencyPlanner> m_planner;
    double m_attenStep = 5.0;                    // dB
    D2xxHandle m_commandHandle = nullptr;        // interface B
    D2xxHandle m_dataHandle = nullptr;           // interface A
    bool m_linkOpen = false;                     // both handles valid
    uint8_t m_command[kMaxCommandLength] = {};   // command being sent
    int m_commandDelayMs = kCommandDelayMs;      // pause after each command write, ms
    std::unique_ptr<LinkIoBuffer> m_ioBuffer;
    uint8_t m_streamHeader[4] = {};              // last stream header read from A
    int m_blockMultiplier = 0;                   // blocks per step of the current segment sweep
    int m_segmentIndex = 0;                      // segment number of the last segment header
    int m_blockCounter = 0;                      // blocks read of the current segment
    int m_sentFrontEndMode = -100;               // last front-end mode sent; -100 = none since open
    int m_linkDeviceType = 0;                    // 1 to 4 once a device was opened
    bool m_referenceSet = false;                 // a reference (timebase) selection was made
    bool m_ifOutputActive = false;               // the IF output is configured
    bool m_diagnosticsSupported = false;         // supply-voltage readings are available
};
