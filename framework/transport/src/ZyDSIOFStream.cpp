#include <transport/ZyDSIOFStream.hpp>

#include <runtime/ZyDispatcher.hpp>

#include <tapclient/ZyTraceScope.hpp>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

CZyTraceScopeDef
    gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIOFStream_constructor("sys_orvex_comm_dsi_CZyDSIOFStream",
                                                                        "constructor");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIOFStream_destructor("sys_orvex_comm_dsi_CZyDSIOFStream",
                                                                                    "destructor");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIOFStream_flush("sys_orvex_comm_dsi_CZyDSIOFStream",
                                                                               "flush");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIOFStream_reset("sys_orvex_comm_dsi_CZyDSIOFStream",
                                                                               "reset");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIOFStream_doWrite("sys_orvex_comm_dsi_CZyDSIOFStream",
                                                                                 "doWrite");

namespace
{
CZyTraceScope const sConstructor(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIOFStream_constructor);
CZyTraceScope const sDestructor(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIOFStream_destructor);
CZyTraceScope const sFlush(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIOFStream_flush);
CZyTraceScope const sReset(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIOFStream_reset);
CZyTraceScope const sDoWrite(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIOFStream_doWrite);

int contextId()
{
    CZyDispatcher* const d = CZyDispatcher::current();
    return d != nullptr ? d->getContextID() : 32767;
}

unsigned const kFileAlignment = 16u;
} // namespace

CZyDSIOFStream::CZyDSIOFStream(int masterChannel, int subChannel, void* buffer, unsigned bufferSize,
                               SPartyID const& client, SPartyID const& server, std::uint32_t unused1, std::uint32_t cmd,
                               std::uint32_t unused2)
    : CZyDSIOStream(masterChannel, subChannel, buffer, bufferSize, client, server, unused1, cmd, unused2),
      mFile(nullptr), mFileName(), mPad('!'), mFileHeader()
{
    int const id = contextId();
    sConstructor.sendFormattedMessage("CZyDSIOFStream::CZyDSIOFStream(): ContextID=%d", id);
    std::snprintf(mFileName, sizeof mFileName, "DSIStream%d", id);
    sConstructor.sendFormattedMessage("CZyDSIOFStream::CZyDSIOFStream(): ContextID=%d, mOutFilename=%s", id, mFileName);
    mFileHeader.majorVersion = DSI::PROTOCOL_MAJOR;
    mFileHeader.minorVersion = DSI::PROTOCOL_MINOR;
    mFileHeader.serverID = server;
    mFileHeader.clientID = client;
    mFileHeader.cmd = cmd;
    // Appended to, never through a link planted at the name.
    int const fd = ::open(mFileName, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0)
    {
        mFile = ::fdopen(fd, "ab");
        if (mFile == nullptr)
            ::close(fd);
    }
    if (mFile == nullptr)
    {
        sConstructor.sendFormattedError("The file '%s' was not opened\n", mFileName);
        mError = true;
    }
}

CZyDSIOFStream::~CZyDSIOFStream()
{
    sDestructor.sendFormattedMessage("CZyDSIOFStream::~CZyDSIOFStream(): ContextID=%d", contextId());
    flush();
    // Nothing left for the base's flush.
    mFill = 0u;
    if (mFile != nullptr && std::fclose(mFile) != 0)
        sDestructor.sendFormattedError("The file '%s' was not closed\n", mFileName);
    mFile = nullptr;
}

bool CZyDSIOFStream::waitToWrite(int)
{
    return true;
}

bool CZyDSIOFStream::errorOccured() const
{
    return mError || mFile == nullptr;
}

void CZyDSIOFStream::align(unsigned int n)
{
    if (n < 2u || mBuffer == nullptr || mError)
        return;
    unsigned const at = static_cast<unsigned>(mWritePtr - mBuffer);
    unsigned pad = (n - at % n) % n;
    char const fill[16] = {mPad, mPad, mPad, mPad, mPad, mPad, mPad, mPad,
                           mPad, mPad, mPad, mPad, mPad, mPad, mPad, mPad};
    while (pad > 0u && !mError)
    {
        unsigned const k = pad < sizeof fill ? pad : static_cast<unsigned>(sizeof fill);
        CZyDSIOStream::doWrite(fill, k);
        pad -= k;
    }
}

void CZyDSIOFStream::writeSkip(unsigned int count)
{
    CZyDSIOStream::writeSkip(count);
}

unsigned int CZyDSIOFStream::doWrite(void const* source, unsigned int count)
{
    return CZyDSIOStream::doWrite(source, count);
}

void CZyDSIOFStream::flush()
{
    if (!mError && mFill > DSI::HEADER_SIZE)
    {
        unsigned const pad = (kFileAlignment - mFill % kFileAlignment) % kFileAlignment;
        if (pad > 0u && pad <= mRoom)
        {
            std::memset(mWritePtr, '#', pad);
            mWritePtr += pad;
            mFill += pad;
            mRoom -= pad;
        }
        sFlush.sendFormattedMessage("CZyDSIOFStream::flush(): ContextID=%d, mNumBytesToSend=%d", contextId(),
                                    static_cast<int>(mFill));
    }
    CZyDSIOStream::flush();
    mPad = '#';
}

void CZyDSIOFStream::reset()
{
    sReset.sendFormattedMessage("CZyDSIOFStream::reset(): ContextID=%d", contextId());
    CZyDSIOStream::reset();
    if (mFile == nullptr)
        mError = true;
}

bool CZyDSIOFStream::sendSegment(bool last)
{
    if (mFile == nullptr)
        return false;
    // The file's header carries no more-segments flag.
    mFileHeader.packetLength = mHeader.packetLength;
    mFileHeader.flags = 0u;
    std::memcpy(mBuffer, &mFileHeader, DSI::HEADER_SIZE);
    std::size_t const written = std::fwrite(mBuffer, 1u, mFill, mFile);
    if (written != mFill)
    {
        (last ? sFlush : sDoWrite)
            .sendFormattedError(last
                                    ? "CZyDSIOFStream::flush(): error in fwrite(), only %d bytes of %d bytes written"
                                    : "CZyDSIOFStream::doWrite(): error in fwrite(), only %d bytes of %d bytes written",
                                static_cast<int>(written), static_cast<int>(mFill));
        return false;
    }
    if (last && std::fflush(mFile) != 0)
        return false;
    return true;
}
