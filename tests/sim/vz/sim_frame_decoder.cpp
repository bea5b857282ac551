/*
 * Decodes the byte stream one byte at a time, keeping two pieces of state across Feed calls: the
 * partial frame and whether the previous byte was an escape. Example: 45 DB DC 01 C0 yields one
 * frame, 45 C0 01.
 */
#include "sim_frame_decoder.h"

namespace {

constexpr uint8_t kEnd = 0xC0;
constexpr uint8_t kEscape = 0xDB;
constexpr uint8_t kEscapedEnd = 0xDC;
constexpr uint8_t kEscapedEscape = 0xDD;
constexpr std::size_t kMaxCommandBytes = 5;

}  // namespace

std::vector<std::vector<uint8_t>> SimFrameDecoder::Feed(const uint8_t* data, std::size_t length)
{
    std::vector<std::vector<uint8_t>> frames;
    for (std::size_t i = 0; i < length; ++i) {
        const uint8_t b = data[i];
        if (m_escaped) {
            m_escaped = false;
            if (b == kEscapedEnd) {
                m_current.push_back(kEnd);
            } else if (b == kEscapedEscape) {
                m_current.push_back(kEscape);
            } else {
                // A bad escape is counted, but its byte is kept, so the frame still arrives.
                ++m_errors;
                m_current.push_back(b);
            }
        } else if (b == kEscape) {
            m_escaped = true;
        } else if (b == kEnd) {
            // An oversized frame is counted as an error yet still returned; an empty one is
            // counted and dropped.
            if (m_current.empty() || m_current.size() > kMaxCommandBytes) {
                ++m_errors;
            }
            if (!m_current.empty()) {
                // A copy: the frame under construction keeps its capacity for the next one.
                frames.push_back(m_current);
            }
            m_current.clear();
        } else {
            m_current.push_back(b);
        }
    }
    return frames;
}

void SimFrameDecoder::Reset()
{
    m_current.clear();
    // The error count survives a reset.
    m_escaped = false;
}
