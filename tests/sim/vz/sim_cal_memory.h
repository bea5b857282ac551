// Calibration memory of the simulated analyzer: the 4096-byte EEPROM read in 4-byte words and
// the flash image streamed on interface A.
//
// - 'E' FF 01 lo hi: the 4 EEPROM bytes at offset hi x 256 + lo, queued on B at once. The n-th
//   request of an offset (1, 2, 3, ...) is that word's pass n; a test may drop chosen passes of
//   a word, cut replies short, or silence the whole EEPROM.
// - 'E' F1 A5 03 n: the flash image, 4 + n x 4096 bytes on A, the page count taken from the
//   command (bytes beyond the stored image are 0xFF). A test may cut the transfer after a number
//   of bytes or silence it.
// By default the memory holds neutral calibration (see cal_fixture_writer.h) for the model.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "sim_analyzer.h"

class SimCalMemory : public SimAnalyzerPart {
public:
    static constexpr std::size_t kEepromSize = 4096;

    // model: the version's model digit ('3' the larger model, else the smaller one).
    explicit SimCalMemory(char model);

    void SetEeprom(const std::vector<uint8_t>& image);  // 4096 bytes (shorter: the rest 0xFF)
    void SetFlash(const std::vector<uint8_t>& image);   // header and pages as sent
    [[nodiscard]] std::vector<uint8_t> Eeprom() const;

    // The reply of pass `pass` (1-based) of the word at `offset` does not come.
    void DropEepromWord(std::size_t offset, int pass);
    // The word at `offset` never answers.
    void DropEepromWordAlways(std::size_t offset);
    // Every EEPROM reply brings at most this many bytes (4: whole words).
    void LimitEepromReplies(std::size_t bytes);
    // Flash transfers stop after this many bytes (header included).
    void CutFlashAfter(std::size_t bytes);

    [[nodiscard]] int EepromRequests() const;
    [[nodiscard]] int FlashRequests() const;
    // Page counts of the flash requests.
    [[nodiscard]] std::vector<int> FlashPageCounts() const;

    bool OnFrame(SimAnalyzer& analyzer, const SimFrame& frame) override;

private:
    std::vector<uint8_t> m_eeprom;
    std::shared_ptr<const std::vector<uint8_t>> m_flash;
    // Requests so far of each offset that holds a whole word.
    std::vector<int> m_passes;
    std::set<std::pair<std::size_t, int>> m_droppedPasses;
    std::set<std::size_t> m_deadWords;
    std::size_t m_eepromReplyLimit = 4;
    std::size_t m_flashCut = SIZE_MAX;
    int m_eepromRequests = 0;
    std::vector<int> m_flashPageCounts;
};
