#include <storeinfo/CNANDInfoJob.hpp>

#include <plat/cam.h>
#include <plat/fd.h>
#include <plat/neutrino.h>

#include <corekit/ZyAssert.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>

namespace
{
CZyTraceScopeDef sTrace("sys_media_storeinfo_CNANDInfoJob", "doExecute");

char const kDevice[] = "/dev/sda0";
char const kUnknownSerial[] = "UNKNOWN_SN";
std::size_t const kDevInfoSize = 96;
std::size_t const kSerialSize = 256;

std::uint32_t le32(unsigned char const* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
} // namespace

CNANDInfoJob::CNANDInfoJob(int token, storeinfo::SNandInfoCache& cache)
    : CMediaInfoJob("GET_NAND_INFO", TIME_BUDGET_MS, RECOMMENDED_LIMIT_MS), mToken(token), mCache(cache),
      mResult(new storeinfo::SNandResult), mFd(-1)
{
}

CNANDInfoJob::~CNANDInfoJob()
{
    if (mFd >= 0)
    {
        plat_close(mFd);
    }
}

void CNANDInfoJob::finish()
{
    (new CMediaInfoEvent(CMediaInfoEvent::REQUEST_NAND_INFO, mToken, std::move(mResult), nullptr))->send();
    if (mFd >= 0)
    {
        plat_close(mFd);
        mFd = -1;
    }
}

void CNANDInfoJob::onTimeBudgetExceeded()
{
    mResult->result = DSYSMediaInfo::RESULT_FAILED;
    finish();
}

int CNANDInfoJob::doExecute(storeinfo::CTimeoutHandler& timeouts)
{
    CZyTraceScope const trace(sTrace);
    ZY_ASSERT_MSG(mResult != nullptr, "CMediaInfoImpl");
    if (mCache.valid.load(std::memory_order_acquire) != 0)
    {
        mResult->info = mCache.info;
        finish();
        return 0;
    }
    if (mFd < 0)
    {
        if (!timeouts.isAllowed(storeinfo::OP_OPEN))
        {
            return 1;
        }
        mFd = plat_open(kDevice, O_RDWR);
        int const err = errno;
        timeouts.clearTimeout();
        if (mFd < 0)
        {
            trace.sendFormattedWarning("open() <%s> failed with <%s>", kDevice, std::strerror(err));
            mResult->result = DSYSMediaInfo::RESULT_FAILED;
            finish();
            return 0;
        }
    }
    if (!timeouts.isAllowed(storeinfo::OP_DEVCTL_DEVINFO))
    {
        return 1;
    }
    unsigned char info[kDevInfoSize] = {};
    int const infoRc = plat_devctl(mFd, PLAT_DCMD_CAM_DEVINFO, info, sizeof info, nullptr);
    int const infoErr = errno;
    timeouts.clearTimeout();
    if (infoRc != 0)
    {
        trace.sendFormattedWarning("'DCMD_CAM_DEVINFO' devctl failed (ret %i <%s> errno <%s>", infoRc,
                                   std::strerror(infoRc), std::strerror(infoErr));
        mResult->result = DSYSMediaInfo::RESULT_FAILED;
        finish();
        return 0;
    }
    if (!timeouts.isAllowed(storeinfo::OP_DEVCTL_SERIAL))
    {
        return 1;
    }
    char serial[kSerialSize] = {};
    int const serialRc = plat_devctl(mFd, PLAT_DCMD_CAM_DEV_SERIAL_NUMBER, serial, sizeof serial, nullptr);
    int const serialErr = errno;
    timeouts.clearTimeout();
    std::string serialText = kUnknownSerial;
    if (serialRc != 0)
    {
        trace.sendFormattedWarning("'DCMD_CAM_DEV_SERIAL_NUMBER' devctl failed (ret %i <%s> errno <%s>", serialRc,
                                   std::strerror(serialRc), std::strerror(serialErr));
    }
    else
    {
        // Never past the buffer: up to the first NUL, at most 255 bytes.
        std::size_t n = 0;
        while (n < kSerialSize - 1 && serial[n] != '\0')
        {
            ++n;
        }
        serialText.assign(serial, n);
    }
    mResult->info.size = static_cast<tZyUInt64>(le32(info)) * static_cast<tZyUInt64>(le32(info + 16));
    mResult->info.serialNumber = CZyString(serialText.c_str());
    mCache.info = mResult->info;
    mCache.valid.store(1, std::memory_order_release);
    trace.sendFormattedMessage("NAND info has been successfully retrieved : size = %lld bytes, S/N <%s>",
                               static_cast<long long>(mResult->info.size), serialText.c_str());
    finish();
    return 0;
}
