// The receive path of the shipped FTDI layer, without USB: a reader thread strips the modem
// status from 16 KB bulk transfers of 512-byte packets and pushes the payload into the ring,
// while the caller takes 16384-byte stream blocks. The analyzer streams 1.944 MB/s; the
// bytes/second reported here must stay far above that.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "link/byte_ring.h"
#include "link/ftdi_modem_status.h"

static void BM_FtdiReceivePath(benchmark::State& state)
{
    constexpr size_t kTransferBytes = 16384;
    constexpr size_t kPacketBytes = 512;
    constexpr size_t kBlockBytes = 16384;
    ByteRing ring(4u << 20);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        const std::vector<uint8_t> transfer(kTransferBytes, 0x5A);
        std::vector<uint8_t> payload(kTransferBytes);
        while (!stop.load(std::memory_order_relaxed)) {
            if (ring.Capacity() - ring.Size() < kTransferBytes) {
                std::this_thread::yield();
                continue;
            }
            const size_t length = StripModemStatus(transfer.data(), transfer.size(), kPacketBytes, payload.data());
            ring.Push(payload.data(), length);
        }
    });
    std::vector<uint8_t> block(kBlockBytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ring.PopWait(block.data(), block.size(), std::chrono::milliseconds(1000)));
    }
    stop = true;
    reader.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBlockBytes));
}
BENCHMARK(BM_FtdiReceivePath)->UseRealTime();
