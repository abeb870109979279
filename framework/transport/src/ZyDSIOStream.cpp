#include <transport/ZyDSICommunicationData.hpp>
#include <transport/ZyDSIOStream.hpp>
#include <transport/ZyDSITables.hpp>
#include <transport/ZyOrvexIPC.hpp>
#include <transport/ZyOrvexTCPSocket.hpp>

#include "ZyDSIStreamConsole.hpp"

#include <corekit/ZySyslog.hpp>
#include <corekit/ZyChannelAccess.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <cerrno>

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIOStream_error("sys_orvex_comm_dsi_CZyDSIOStream",
                                                                              "error");

namespace
{
CZyTraceScope const sError(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIOStream_error);
std::uint8_t const kZeros[64] = {0};
} // namespace

CZyDSIOStream::CZyDSIOStream(int masterChannel, int subChannel, void* buffer, unsigned bufferSize,
                             SPartyID const& client, SPartyID const& server, std::uint32_t, std::uint32_t cmd,
                             std::uint32_t)
    : mMasterChannel(masterChannel), mSubChannel(subChannel), mCurrentChannel(masterChannel),
      mBuffer(static_cast<std::uint8_t*>(buffer)), mBufferSize(bufferSize), mRoom(0), mHeader(), mWritePtr(nullptr),
      mError(false), mFill(DSI::HEADER_SIZE), mConsole(), mExportEntry(nullptr), mImportEntry(nullptr),
      mTraceUpdateId(0), mConsoleOpened(false), mTcp(false), mSocket(nullptr), mIpcDescriptor(-1), mIpc(false),
      mFirstSegment(true)
{
    mHeader.majorVersion = DSI::PROTOCOL_MAJOR;
    mHeader.minorVersion = DSI::PROTOCOL_MINOR;
    mHeader.serverID = server;
    mHeader.clientID = client;
    mHeader.cmd = cmd;
    // A buffer that cannot hold a header and one aligned value sends nothing.
    if (mBuffer == nullptr || mBufferSize < DSI::HEADER_SIZE + 8u)
    {
        mError = true;
        mBufferSize = 0;
        mFill = 0;
        return;
    }
    startSegment();
}

CZyDSIOStream::~CZyDSIOStream()
{
    flush();
    mBuffer = nullptr;
}

void CZyDSIOStream::startSegment()
{
    mRoom = mBufferSize - DSI::HEADER_SIZE;
    mWritePtr = mBuffer + DSI::HEADER_SIZE;
}

char const* CZyDSIOStream::getInterfaceName() const
{
    return ZyDSIStreamConsole::interfaceName(mImportEntry, mExportEntry);
}

bool CZyDSIOStream::waitToWrite(int)
{
    return true;
}

unsigned int CZyDSIOStream::doWrite(void const* source, unsigned int count)
{
    if (source == nullptr || count == 0u || mError || mBuffer == nullptr)
        return 0u;
    std::uint8_t const* from = static_cast<std::uint8_t const*>(source);
    unsigned int taken = 0u;
    while (taken < count && !mError)
    {
        if (mFill == 0u)
            mFill = DSI::HEADER_SIZE; // a message after the final flush
        unsigned const n = count - taken < mRoom ? count - taken : mRoom;
        std::memcpy(mWritePtr, from + taken, n);
        mWritePtr += n;
        mFill += n;
        mRoom -= n;
        taken += n;
        if (mFill == mBufferSize && taken < count)
        {
            DSI::setSegment(mHeader, mBufferSize - DSI::HEADER_SIZE, true);
            std::memcpy(mBuffer, &mHeader, DSI::HEADER_SIZE);
            dumpSegment(false);
            if (!sendSegment(false))
                mError = true;
            mCurrentChannel = mSubChannel;
            mFirstSegment = false;
            startSegment();
            mFill = DSI::HEADER_SIZE;
        }
    }
    return taken;
}

void CZyDSIOStream::flush()
{
    if (!mError && mFill != 0u && mBuffer != nullptr)
    {
        DSI::setSegment(mHeader, mFill - DSI::HEADER_SIZE, false);
        std::memcpy(mBuffer, &mHeader, DSI::HEADER_SIZE);
        dumpSegment(true);
        if (!sendSegment(true))
            mError = true;
        mFill = 0u;
    }
    mCurrentChannel = mMasterChannel;
    mFirstSegment = true;
    if (mBuffer != nullptr && mBufferSize != 0u)
        startSegment();
}

void CZyDSIOStream::align(unsigned int n)
{
    if (n < 2u || mBuffer == nullptr)
        return;
    unsigned const at = static_cast<unsigned>(mWritePtr - mBuffer);
    unsigned const pad = (n - at % n) % n;
    std::uint8_t const fill[8] = {0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99};
    if (pad > 0u)
        doWrite(fill, pad < 8u ? pad : 7u);
}

void CZyDSIOStream::writeSkip(unsigned int count)
{
    while (count > 0u && !mError)
    {
        unsigned const n = count < sizeof kZeros ? count : static_cast<unsigned>(sizeof kZeros);
        doWrite(kZeros, n);
        count -= n;
    }
}

void CZyDSIOStream::reset()
{
    flush();
    mError = false;
    mFill = DSI::HEADER_SIZE;
}

void CZyDSIOStream::write(CZyString const& text)
{
    if (text.getByteLength() == 0u)
    {
        write(static_cast<std::uint32_t>(0u));
        return;
    }
    write(static_cast<std::uint32_t>(text.getBufferLength()));
    doWrite(text.getBuffer(), text.getBufferLength());
}

void CZyDSIOStream::write(CZyBuffer const& buffer)
{
    write(static_cast<std::uint32_t>(buffer.getSize()));
    if (buffer.getSize() > 0u)
        doWrite(buffer.getData(), buffer.getSize());
}

bool CZyDSIOStream::sendSegment(bool last)
{
    if (mTcp)
    {
        if (mSocket == nullptr)
            return true;
        int error = 0;
        // Never blocks: what the socket cannot take now is queued behind,
        // in order, and sent by the TCP receiver.
        int const written = mSocket->writeNoDelay(mBuffer, static_cast<int>(mFill), error);
        if (written >= 0)
            return true;
        if (error == 0 || error == EINTR || error == EAGAIN)
        {
            sError.sendFormattedWarning("DSI SEND: timeout sending on DSI socket %d/%d Stopped %d", written,
                                        static_cast<int>(mFill), mSocket->isStopped() ? 1 : 0);
            ZySyslog::logMsg(0, static_cast<ZySyslog::Severity>(2), "[DSI] BASE OSTREAM : write  %d timeout", written);
            return true;
        }
        sError.sendFormattedError("DSI SEND: Error on DSI socket %d/%d Stopped %d", written, static_cast<int>(mFill),
                                  mSocket->isStopped() ? 1 : 0);
        mSocket->setNoWrite(true);
        ZySyslog::logMsg(0, static_cast<ZySyslog::Severity>(2), "[DSI] BASE OSTREAM : write  %d  failed", written);
        return false;
    }
    if (mIpc)
    {
        int const r = OrvexIPC::dsi_ipc_write(mIpcDescriptor, mBuffer, static_cast<int>(mFill),
                                              CZyDSICommunicationData::getClientSetSendTimeout());
        if (r < 0)
        {
            sError.sendFormattedError("DSI SEND: Error sending on IPC channel %d %s : err %d", mIpcDescriptor,
                                      getInterfaceName(), errno);
            return false;
        }
        return true;
    }
    int const timeout = CZyDSICommunicationData::getClientSetSendTimeout();
    iovec part;
    part.iov_base = mBuffer;
    part.iov_len = mFill;
    int const status = ZyChannelAccess::sendv(mCurrentChannel, &part, 1, nullptr, 0, timeout != 0 ? timeout : -1);
    if (status != 0)
    {
        // A status other than 0 is the receiver's refusal, not a delivery.
        int const err = status < 0 ? errno : EIO;
        sError.sendFormattedError(last ? "Error sending on DSI channel %d %s : err %d"
                                       : "Error sending on DSI channel W %d %s : err %d",
                                  mCurrentChannel, getInterfaceName(), err);
        errno = err;
        return false;
    }
    return true;
}

void CZyDSIOStream::dumpSegment(bool last)
{
    if (mImportEntry == nullptr && mExportEntry == nullptr)
        return;
    if (!mConsoleOpened)
    {
        mConsoleOpened = true;
        ZyDSIStreamConsole::open(mConsole, mImportEntry, mExportEntry, mTraceUpdateId, false);
    }
    ZyDSIStreamConsole::writeSegment(mConsole, CMulticoreConsole::MODE_OUTPUT, mBuffer, mFill, mFirstSegment, last);
}
