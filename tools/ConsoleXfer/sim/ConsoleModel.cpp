#include "ConsoleModel.hpp"

#include <plat/neutrino.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace consolesim
{
namespace
{
// The largest packet ConsoleXfer writes.
std::size_t const kMaxRecord = 1u << 20;
} // namespace

ConsoleDevice::ConsoleDevice(std::string const& base, char letter)
    : devsim::Device("multicore-console", base + "/navi/" + std::string(1, letter))
{
    std::memset(mNotify, 0, sizeof mNotify);
}

std::string ConsoleDevice::set(std::string const& field, std::string const& value)
{
    char* end = nullptr;
    long const n = std::strtol(value.c_str(), &end, 10);
    bool const isNumber = !value.empty() && *end == 0 && n >= 0;
    if (field == "logger" && (value == "on" || value == "off"))
    {
        mLogger = value == "on";
        if (mLogger)
        {
            plat_iofunc_notify_trigger(mNotify, 1, PLAT_IOFUNC_NOTIFY_OUTPUT);
        }
        return "";
    }
    if (field == "eagain" && isNumber)
    {
        mEagain = static_cast<unsigned>(n);
        return "";
    }
    if (field == "failopen" && isNumber)
    {
        mFailOpen = static_cast<int>(n);
        return "";
    }
    return "unknown field or value: " + field + " " + value;
}

std::string ConsoleDevice::status()
{
    return name() + ": records " + std::to_string(mRecords.size()) + ", writes " + std::to_string(mWrites) +
           ", logger " + (mLogger ? "on" : "off") + ", eagain " + std::to_string(mEagain);
}

int ConsoleDevice::open(plat_resmgr_context_t* ctp, plat_io_open_t* msg)
{
    if (mFailOpen != 0)
    {
        log("open-failed", "errno=" + std::to_string(mFailOpen));
        return mFailOpen;
    }
    return openFile(ctp, msg);
}

int ConsoleDevice::read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, devsim::OpenFile&)
{
    if (mRecords.empty())
    {
        return replyRead(ctp, nullptr, 0);
    }
    // One record a read; a short buffer is refused, never a record split.
    if (msg->nbytes < 0 || static_cast<std::size_t>(msg->nbytes) < mRecords.front().size())
    {
        return EMSGSIZE;
    }
    static thread_local devsim::Bytes out;
    out = std::move(mRecords.front());
    mRecords.pop_front();
    return replyRead(ctp, out.data(), out.size());
}

int ConsoleDevice::write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, devsim::OpenFile&)
{
    ++mWrites;
    if (mEagain > 0)
    {
        --mEagain;
        return EAGAIN;
    }
    if (msg->nbytes < 0 || static_cast<std::size_t>(msg->nbytes) > kMaxRecord)
    {
        return EINVAL;
    }
    devsim::Bytes record(static_cast<std::size_t>(msg->nbytes));
    if (!record.empty())
    {
        long const got = plat_resmgr_msgread(ctp, record.data(), record.size(), PLAT_IO_WRITE_HDR);
        if (got < 0)
        {
            return errno != 0 ? errno : EIO;
        }
        record.resize(static_cast<std::size_t>(got));
    }
    log("record", "bytes=" + std::to_string(record.size()));
    PLAT_IO_SET_WRITE_NBYTES(ctp, record.size());
    mRecords.push_back(std::move(record));
    plat_iofunc_notify_trigger(mNotify, 1, PLAT_IOFUNC_NOTIFY_INPUT);
    return 0;
}

int ConsoleDevice::notify(plat_resmgr_context_t* ctp, plat_io_notify_t* msg, devsim::OpenFile&)
{
    int const trig = (mLogger ? PLAT_NOTIFY_COND_OUTPUT : 0) | (mRecords.empty() ? 0 : PLAT_NOTIFY_COND_INPUT);
    return plat_iofunc_notify(ctp, msg, mNotify, trig, nullptr, 3);
}

void ConsoleDevice::closing(plat_resmgr_context_t* ctp, devsim::OpenFile&)
{
    plat_iofunc_notify_remove(ctp, mNotify);
}
} // namespace consolesim
