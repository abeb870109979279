// The firmware phase of a DMB tuner chip's boot-loader update: 1 MiB in 256
// SPI writes of 4096 bytes. The job runs the whole update through the
// "CaymanDMB" job on a job worker; the plain client brings the chip's loader
// to the same point with bare platform calls, keeps the loader's 200 ms
// pause before the firmware and writes the same blocks, reading the size
// acknowledgement after the first as the loader wants.
// Both are timed from the first to the last firmware block in the model's
// log, in pairs (BM_DmbFirmware); items are blocks.
#include "FlashBench.hpp"

#include <swdlperiph/TunerLoaderImages.hpp>

#include <plat/fd.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
using namespace SwdlTunerImages;
constexpr unsigned kBlock = 4096;
constexpr unsigned kBlocks = 256;
constexpr unsigned kFirmware = kBlock * kBlocks;
char const* const kSpi = "/dev/spi20";
constexpr int kModeDevctl = static_cast<int>(0x8004050Bu);

CZyBuffer const& firmware()
{
    static CZyBuffer const fw = []
    {
        CZyBuffer b(kFirmware);
        for (unsigned i = 0; i < kFirmware; ++i)
        {
            b.getBuffer()[i] = static_cast<tZyUInt8>((i * 13u) ^ (i >> 9));
        }
        return b;
    }();
    return fw;
}

// The window from the first to the last firmware block of this run's
// records: after the size message, before the chip saw the firmware end.
int64_t firmwareWindow(std::vector<devsim::LogRecord> const& r)
{
    size_t const size = flashbench::find(r, 0, "tu-step", "step", "size");
    size_t const end = flashbench::find(r, size, "tu-step", "step", "firmware");
    if (end == r.size() || flashbench::find(r, end, "tu-programmed", "bytes", std::to_string(kFirmware)) == r.size() ||
        flashbench::find(r, 0, "tu-error") != r.size())
    {
        return -1;
    }
    std::vector<int64_t> blocks;
    for (size_t i = size; i < end; ++i)
    {
        std::string const* mosi = r[i].kind == "spi" ? r[i].field("mosi") : nullptr;
        if (mosi != nullptr && mosi->rfind("len=4096 ", 0) == 0)
        {
            blocks.push_back(r[i].ns);
        }
    }
    return blocks.size() == kBlocks ? blocks.back() - blocks.front() : -1;
}

class CPlainLoader
{
public:
    CPlainLoader() : mSpi(plat_open(kSpi, O_RDWR)), mReset(plat_open("/dev/sysregs/DAB2Rst", O_RDWR)) {}
    ~CPlainLoader()
    {
        for (int fd : {mSpi, mReset})
        {
            if (fd >= 0)
            {
                plat_close(fd);
            }
        }
    }
    bool put(void const* b, size_t n) { return plat_write(mSpi, b, n) == static_cast<ssize_t>(n); }
    // The MISO byte of the last transfer: the loader's answer.
    int answer()
    {
        tZyUInt8 rx[4] = {};
        return plat_read(mSpi, rx, sizeof rx) > 0 ? rx[0] : -1;
    }
    bool mode(tZyInt32 m) { return plat_devctl(mSpi, kModeDevctl, &m, sizeof m, nullptr) == 0; }

    // Reset, sync, the phase-1 loader and phase 2 up to the firmware.
    bool toFirmware()
    {
        tZyUInt8 const on = 1, off = 0, sync = 0x01;
        bool ok =
            mSpi >= 0 && mReset >= 0 && mode(0) && plat_write(mReset, &on, 1) == 1 && plat_write(mReset, &off, 1) == 1;
        for (int i = 0; ok && i < 800; ++i)
        {
            ok = put(&sync, 1);
        }
        tZyUInt8 const start1[] = {0x7A, 0x7A, 0x7A, 0x78};
        ok = ok && put(start1, 4);
        for (size_t at = 0; ok && at < kDmbSize; at += kBlock)
        {
            ok = put(dmbPhase1 + at, std::min<size_t>(kBlock, kDmbSize - at));
        }
        tZyUInt8 const phase2[][4] = {{0x02, 0x02, 0x02, 0x02}, {0x77, 0x77, 0x77, 0x66}, {0x00, 0x00, 0x00, 0x01}};
        ok = ok && mode(1);
        for (auto const& m : phase2)
        {
            ok = ok && put(m, 4);
        }
        if (!ok || answer() != START_ACK)
        {
            return false;
        }
        // The loader's pause before the firmware, as the job keeps it: after
        // it the model's server threads wait asleep for a while, which the
        // first blocks of both pay.
        usleep(200 * 1000);
        return true;
    }
    // Status polls until the loader has programmed the flash, paced as the
    // job paces them: the chip programs in its own time and answers 0xFF
    // meanwhile, so polls without a pause would all come before it is done.
    // After the firmware window: the pauses are not timed.
    bool programmed()
    {
        tZyUInt8 const poll[4] = {};
        for (int i = 0; i < 200; ++i)
        {
            usleep(200 * 1000);
            if (!put(poll, 4))
            {
                return false;
            }
            switch (answer())
            {
            case FLASH_PROGRAMMED_ACK:
                return true;
            case FLASH_ERASING:
                usleep(200 * 1000);
                break;
            case FILE_CRC_ACK:
            case FLASH_BLANK_ACK:
                usleep(400 * 1000);
                break;
            case FILE_RECEIVED_NACK:
            case FILE_CRC_NACK:
            case FLASH_BLANK_NACK:
            case FLASH_PROGRAMMED_NACK:
            case -1:
                return false;
            default:
                break;
            }
        }
        return false;
    }

private:
    int mSpi;
    int mReset;
};

void BM_DmbFirmware(benchmark::State& state)
{
    flashbench::timeInTurns(
        state, kBlocks,
        [] {
            return flashbench::runJob("CaymanDMB", firmware(), {{"Dirana", "off"}}) == 0;
        },
        []
        {
            tZyUInt8 const* const fw = firmware().getData();
            CPlainLoader loader;
            bool ok = loader.toFirmware();
            for (unsigned b = 0; ok && b < kBlocks; ++b)
            {
                ok = loader.put(fw + b * kBlock, kBlock) && (b > 0 || loader.answer() == SIZE_ACK);
            }
            return ok && loader.programmed();
        },
        firmwareWindow);
}
BENCHMARK(BM_DmbFirmware)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);
} // namespace
