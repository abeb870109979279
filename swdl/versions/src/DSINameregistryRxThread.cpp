// The administrator's receive thread.
#include <versions/DSIAdministratorStub.hpp>
#include <versions/DSINameregistryRxThread.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <corekit/ZyChannelAccess.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace
{
CZyTraceScopeDef sTraceRxExecute("swdl_versions_CDSINameregistryRxThread", "execute");
} // namespace

CDSINameregistryRxThread::CDSINameregistryRxThread(CDSIAdministratorStub& owner) : mOwner(owner), mQuit(false) {}

int CDSINameregistryRxThread::execute()
{
    if (mQuit)
    {
        return 1000;
    }
    int const chid = mOwner.channel();
    if (chid < 0)
    {
        return 1000;
    }
    CZyTraceScope const trace(sTraceRxExecute);
    // A message or a pulse; the rest of a longer message is not read.
    unsigned char message[QUIT_SIZE] = {};
    _msg_info info;
    std::memset(&info, 0, sizeof info);
    int const rcvid = ZyChannelAccess::receiveMessageOrPulse(chid, message, sizeof message, 500, &info);
    if (rcvid < 0)
    {
        return 0;
    }
    trace.sendFormattedMessage("[DSI Admin] SZyDSIMessage received");
    if (rcvid > 0)
    {
        std::uint32_t word = 0;
        std::memcpy(&word, message + QUIT_WORD_OFFSET, sizeof word);
        // Only this process's own quit request ends the thread; anything
        // else is refused, so its sender is not left blocked.
        if (word != QUIT_WORD || info.pid != getpid())
        {
            ZyChannelAccess::errorReply(rcvid, ENOSYS);
            return 0;
        }
        trace.sendFormattedMessage("SZyDSIMessage::Quit received");
        mQuit = true;
        if (!ZyChannelAccess::reply(rcvid, 0, nullptr, 0))
        {
            trace.sendFormattedError("reply Quit failed ");
        }
        mOwner.channelClosed();
        plat_channel_destroy(chid);
        return 0;
    }
    plat_pulse pulse;
    std::memcpy(&pulse, message, sizeof pulse);
    mOwner.handleNameRegistryPulse(pulse.code, reinterpret_cast<std::uintptr_t>(pulse.value.sival_ptr));
    return 0;
}
