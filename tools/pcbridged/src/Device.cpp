// The device-access service: one path of the unit opened for a PC program,
// its reads, writes and devctls carried over frames. Opened on the name
// registry ("#nameregistry"), the registry's records get the proxy
// channels' ids in place of the PC's and back.
#include "Daemon.hpp"

#include <plat/fd.h>
#include <plat/neutrino.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace pcbridge
{
namespace
{
std::size_t const kPathMax = 1024;

class DeviceBridge : public Bridge
{
public:
    explicit DeviceBridge(Handle* h) : Bridge(h) {}

    void describe(std::string& out) const override
    {
        out += "\nResource Manager\n   - Peer: " + mHandle->peerText() + "\n   - Path: " + mPath + "\n";
        if (!mOption.empty())
        {
            out += "   - Option String: " + mOption + "\n";
        }
    }

    void run() override
    {
        logMsg(0, "ResMgrThread started - %s %d", mHandle->peerText().c_str(), plat_thread_self());
        Opening o;
        std::string text;
        if (!readOpening(OPEN_RESMGR, &o, &text, kPathMax))
        {
            logWarn(1, mHandle->stalled ? " - ResMgrThread: timeout while receiving init message."
                                        : " - ResMgrThread: error while receiving init message.");
            return;
        }
        logMsg(1, " - ResMgrThread: %s", text.c_str());
        mNodeWord = o.nodeWord;
        std::size_t const hash = text.find('#');
        mPath = text.substr(0, hash);
        mOption = hash == std::string::npos ? std::string() : text.substr(hash + 1);
        mRegistry = mOption == "nameregistry";
        int const err = openPath(static_cast<std::uint32_t>(o.pid));
        o.status = err;
        std::uint8_t block[kOpeningSize];
        encodeOpening(o, block);
        if (err != 0)
        {
            logErr(" - ResMgrThread: error opening %s, (errno: %d)", mPath.c_str(), err);
            sendFrame(*mHandle, block, sizeof block);
            return;
        }
        ConnectionList::instance().add(this);
        if (sendFrame(*mHandle, block, sizeof block))
        {
            serve();
        }
        if (mFd >= 0)
        {
            plat_close(mFd);
        }
        logMsg(1, "ResMgrThread stopped - %s", mHandle->peerText().c_str());
    }

private:
    // Served paths (resource managers, the registry) as given; a real file
    // only beneath the transfer root. 0 or the errno.
    int openPath(std::uint32_t wireFlags)
    {
        int flags = 0;
        if (!translateOpenFlags(wireFlags, &flags))
        {
            return EINVAL;
        }
        // An O_PATH open has no effect on a real file; it tells a served
        // path from one.
        int const probe = plat_open(mPath.c_str(), O_PATH | O_CLOEXEC);
        bool const served = probe >= 0 && plat_fd_is_served(probe) != 0;
        if (probe >= 0)
        {
            plat_close(probe);
        }
        mFd = served ? plat_open(mPath.c_str(), flags | O_CLOEXEC, 0644) : openBeneathRoot(mPath, flags, 0644);
        return mFd < 0 ? (errno != 0 ? errno : EIO) : 0;
    }

    void serve()
    {
        for (;;)
        {
            ReadResult const rr = readFrameHeader(*mHandle);
            if (rr != ReadResult::OK)
            {
                logMsg(2, " - ResMgrThread: receive returned %d", static_cast<int>(rr));
                return;
            }
            std::uint32_t const payload = mHandle->unread;
            std::uint8_t head[kIoRequestHead];
            long const got = readPayload(*mHandle, head, sizeof head);
            IoRequest r;
            if (got < 0 || !decodeIoRequest(head, static_cast<std::size_t>(got), &r))
            {
                logErr("ResMgrThread: a request of %ld bytes", got);
                return;
            }
            std::size_t const dataInFrame = payload - kIoDataOffset;
            std::size_t const dataHere = static_cast<std::size_t>(got) - kIoDataOffset;
            bool ok = true;
            switch (r.type)
            {
            case IO_READ:
                logMsg(3, "ResMgrThread _IO_READ, nbytes = %d", r.word4);
                ok = doRead(r.word4);
                break;
            case IO_WRITE:
                logMsg(3, "ResMgrThread _IO_WRITE, nbytes = %d", r.word4);
                ok = doWrite(head, dataHere, dataInFrame, r.word4);
                break;
            case IO_DEVCTL:
                if (static_cast<std::uint32_t>(r.word4) != kQuietDcmd)
                {
                    logMsg(5, "ResMgrThread _IO_DEVCTL dcmd:0x%08X", static_cast<std::uint32_t>(r.word4));
                }
                ok = doDevctl(head, dataHere, dataInFrame, r);
                break;
            case IO_CLOSE:
                logMsg(3, "ResMgrThread _IO_CLOSE");
                plat_close(mFd);
                mFd = -1;
                return;
            default:
                logErr("message type not implemented: %d", r.type);
                frameDone(*mHandle);
                put32(head + 4, ENOSYS);
                ok = sendFrame(*mHandle, head, kIoDataOffset);
                break;
            }
            if (!ok)
            {
                return;
            }
        }
    }

    // nbytes of the PC capped: at kMaxMessage and at the data of its frame.
    static std::size_t capped(std::int32_t nbytes, std::size_t inFrame)
    {
        if (nbytes <= 0)
        {
            return 0;
        }
        return std::min<std::size_t>({static_cast<std::size_t>(nbytes), kMaxMessage, inFrame});
    }

    // The rest of the data from the frame behind the part that came with the
    // head: false when the connection failed.
    bool takeData(std::uint8_t const* head, std::size_t here, std::uint8_t* out, std::size_t n)
    {
        std::size_t const first = std::min(here, n);
        std::memcpy(out, head + kIoDataOffset, first);
        if (n > first && readPayload(*mHandle, out + first, n - first) != static_cast<long>(n - first))
        {
            return false;
        }
        frameDone(*mHandle);
        return true;
    }

    bool doRead(std::int32_t nbytes)
    {
        frameDone(*mHandle);
        std::size_t const n = capped(nbytes, kMaxMessage);
        std::vector<std::uint8_t> buf;
        try
        {
            buf.resize(n);
        }
        catch (std::bad_alloc const&)
        {
            logErr("Error allocating %zu bytes", n);
            return sendFrame(*mHandle, nullptr, 0);
        }
        ssize_t const r = n == 0 ? 0 : plat_read(mFd, buf.data(), n);
        return sendFrame(*mHandle, buf.data(), r > 0 ? static_cast<std::size_t>(r) : 0);
    }

    bool doWrite(std::uint8_t const* head, std::size_t here, std::size_t inFrame, std::int32_t nbytes)
    {
        std::size_t const n = capped(nbytes, inFrame);
        std::vector<std::uint8_t> buf;
        std::int32_t result = -1;
        try
        {
            buf.resize(n);
        }
        catch (std::bad_alloc const&)
        {
            logErr("Error allocating %zu bytes", n);
            frameDone(*mHandle);
            return sendFrame(*mHandle, &result, sizeof result);
        }
        if (!takeData(head, here, buf.data(), n))
        {
            return false;
        }
        if (nbytes >= 0)
        {
            ssize_t const w = plat_write(mFd, buf.data(), n);
            result = static_cast<std::int32_t>(w < 0 ? -1 : w);
        }
        return sendFrame(*mHandle, &result, sizeof result);
    }

    bool doDevctl(std::uint8_t* head, std::size_t here, std::size_t inFrame, IoRequest const& r)
    {
        std::uint32_t const dcmd = static_cast<std::uint32_t>(r.word4);
        std::size_t const n = capped(r.word8, inFrame);
        std::vector<std::uint8_t> data;
        try
        {
            data.resize(n);
        }
        catch (std::bad_alloc const&)
        {
            // The PC gets an answer, never silence.
            logErr("Error allocating %zu bytes", n);
            frameDone(*mHandle);
            put32(head + 8, 0);
            put32(head + 12, ENOMEM);
            return sendFrame(*mHandle, head, kIoDataOffset);
        }
        if (!takeData(head, here, data.data(), n))
        {
            return false;
        }
        if (mRegistry)
        {
            rewriteRegistryRequest(dcmd, data.data(), n);
        }
        int info = r.word4;
        int const result = plat_devctl(mFd, static_cast<int>(dcmd), data.data(), n, &info);
        if (mRegistry && result == 0)
        {
            rewriteRegistryReply(dcmd, data.data(), n, mNodeWord);
        }
        put32(head + 4, static_cast<std::uint32_t>(info));
        put32(head + 8, static_cast<std::uint32_t>(n));
        put32(head + 12, static_cast<std::uint32_t>(result));
        return sendFrame(*mHandle, head, kIoDataOffset, data.data(), n);
    }

    std::uint32_t mNodeWord = 0;
    std::string mPath;
    std::string mOption;
    bool mRegistry = false;
    int mFd = -1;
};
} // namespace

void startDeviceBridge(Handle* h)
{
    startBridge<DeviceBridge>(h);
}
} // namespace pcbridge
