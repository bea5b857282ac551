/*
 * Simulates the analyzer's EEPROM and flash reads as one frame-handling part. An EEPROM request is
 * decoded to an offset and counted per offset as a pass. It is then filtered through the
 * dropped-pass and dead-word sets and answered with up to four bytes on B. A flash request is
 * answered with one whole transfer on A, padded with 0xFF and optionally cut. Test-facing setters
 * and counters lock the bus mutex.
 */
#include "sim_cal_memory.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <span>

#include "cal_fixture_writer.h"
#include "sim_usb_bus.h"

namespace {

std::unique_lock<std::recursive_mutex> BusLock() { return std::unique_lock(SimUsbBus::Instance().Mutex()); }

constexpr std::size_t kFlashHeader = 4;
constexpr std::size_t kFlashPage = 4096;
constexpr std::size_t kWordBytes = 4;

// The neutral images are built once: a fuzzer makes an analyzer for every input.
const std::vector<uint8_t>& NeutralEeprom()
{
    // This is a function-local static, built on first use and then copied into each analyzer's own
    // EEPROM vector.
    static const std::vector<uint8_t> image = calfix::SmallImage().Image();
    return image;
}

// Shared until a test sets its own: the larger model's image is a megabyte.
std::shared_ptr<const std::vector<uint8_t>> NeutralFlash(char model)
{
    // Both flash images are shared between all analyzers. SetFlash replaces the pointer and never
    // writes into them.
    static const auto larger =
        std::make_shared<const std::vector<uint8_t>>(calfix::LargerFlash(calfix::K9Table().File()));
    static const auto smaller = std::make_shared<const std::vector<uint8_t>>(
        calfix::SmallerFlash(NeutralEeprom(), calfix::K7Table().File()));
    return model == '3' ? larger : smaller;
}

}  // namespace

SimCalMemory::SimCalMemory(char model)
    : m_eeprom(NeutralEeprom()), m_flash(NeutralFlash(model)), m_passes(kEepromSize, 0)
{
}

void SimCalMemory::SetEeprom(const std::vector<uint8_t>& image)
{
    const auto lock = BusLock();
    // The buffer is filled with 0xFF first, so a short image leaves the tail erased; a longer
    // image is cut to 4096 bytes.
    m_eeprom.assign(kEepromSize, 0xFF);
    std::copy_n(image.begin(), std::min(image.size(), kEepromSize), m_eeprom.begin());
}

void SimCalMemory::SetFlash(const std::vector<uint8_t>& image)
{
    const auto lock = BusLock();
    m_flash = std::make_shared<const std::vector<uint8_t>>(image);
}

std::vector<uint8_t> SimCalMemory::Eeprom() const
{
    const auto lock = BusLock();
    return m_eeprom;
}

void SimCalMemory::DropEepromWord(std::size_t offset, int pass)
{
    const auto lock = BusLock();
    m_droppedPasses.insert({offset, pass});
}

void SimCalMemory::DropEepromWordAlways(std::size_t offset)
{
    const auto lock = BusLock();
    m_deadWords.insert(offset);
}

void SimCalMemory::LimitEepromReplies(std::size_t bytes)
{
    const auto lock = BusLock();
    m_eepromReplyLimit = bytes;
}

void SimCalMemory::CutFlashAfter(std::size_t bytes)
{
    const auto lock = BusLock();
    m_flashCut = bytes;
}

int SimCalMemory::EepromRequests() const
{
    const auto lock = BusLock();
    return m_eepromRequests;
}

int SimCalMemory::FlashRequests() const
{
    const auto lock = BusLock();
    return static_cast<int>(m_flashPageCounts.size());
}

std::vector<int> SimCalMemory::FlashPageCounts() const
{
    const auto lock = BusLock();
    return m_flashPageCounts;
}

bool SimCalMemory::OnFrame(SimAnalyzer& analyzer, const SimFrame& frame)
{
    const std::vector<uint8_t>& b = frame.bytes;
    if (b.size() == 5 && b[0] == 'E' && b[1] == 0xFF && b[2] == 0x01) {
        ++m_eepromRequests;
        // The offset is little-endian. Example: lo 0x10 and hi 0x02 give 2 x 256 + 16 = 528.
        const std::size_t offset = static_cast<std::size_t>(b[4]) * 256 + b[3];
        // Requests past the last whole word are counted but get neither a pass nor a reply.
        if (offset + kWordBytes > kEepromSize) {
            return true;
        }
        // Passes start at 1, since the first request of an offset makes it 1, matching
        // DropEepromWord's 1-based pass.
        const int pass = ++m_passes[offset];
        if (m_deadWords.count(offset) != 0 || m_droppedPasses.count({offset, pass}) != 0) {
            return true;
        }
        // With a limit of 2, only the bytes at offset and offset + 1 are sent. With a limit of 0,
        // an empty span is queued.
        analyzer.QueueReply(std::span(m_eeprom).subspan(offset, std::min(kWordBytes, m_eepromReplyLimit)));
        return true;
    }
    if (b.size() == 5 && b[0] == 'E' && b[1] == 0xF1 && b[2] == 0xA5 && b[3] == 0x03) {
        m_flashPageCounts.push_back(b[4]);
        // Example: n = 2 gives 4 + 2 x 4096 = 8196 bytes. The stored image fills the front, the
        // rest stays 0xFF, and a longer image is cut to fit. n = 0 gives the 4 header bytes only.
        std::vector<uint8_t> transfer(kFlashHeader + kFlashPage * b[4], 0xFF);
        std::copy_n(m_flash->begin(), std::min(m_flash->size(), transfer.size()), transfer.begin());
        // m_flashCut starts at SIZE_MAX, so transfers are whole until CutFlashAfter is called.
        transfer.resize(std::min(transfer.size(), m_flashCut));
        analyzer.QueueData(transfer);
        return true;
    }
    return false;
}
