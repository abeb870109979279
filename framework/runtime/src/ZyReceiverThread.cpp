/*
 * Takes event transfers from other processes of the application and turns them back into events of
 * this one. run() waits on the allocation channel for three-word requests, checks the sending pid
 * and hands transfers to handleTransfer(), which grants the request, reads the event out of the
 * sender's transfer area with the help of the sync channel, and sends it on. Transfers are handled
 * one at a time, because the loop does not receive again until handleTransfer() returns. stop()
 * closes the sync channel and then ends the loop with a quit message over the allocation channel.
 */
#include <runtime/ZyReceiverThread.hpp>

#include <runtime/ZyEvent.hpp>
#include <runtime/ZyIPCIStream.hpp>
#include <runtime/ZyKernelTrace.hpp>
#include <runtime/ZyProcessContextBlock.hpp>
#include <runtime/ZySenderThread.hpp>
#include <runtime/ZyThread.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyChannelAccess.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <plat/neutrino.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_ipc_CZyReceiverThread_run("sys_orvex_comm_ipc_CZyReceiverThread",
                                                                                "run");

namespace
{
CZyTraceScope const sReceive(gsTraceServerScopeDef_sys_orvex_comm_ipc_CZyReceiverThread_run);

// Gives -1 when the block has no record of this process. The constructor presets mStop in the same
// case, so run() then leaves without receiving.
int ownChannel(CZyProcessContextBlock const& block, bool allocation)
{
    SZyProcessInfo const* const own = block.getProcessInfo(block.getProcessIndex());
    if (own == nullptr)
        return -1;
    return allocation ? own->allocationChannel : own->syncChannel;
}

// Set per thread by run(). CZySenderThread::deliverDirect() asks for it and leaves events raised
// on the receiver to the sender thread.
thread_local bool tInReceiverThread = false;

void replyTo(int rcvid, int status)
{
    if (!ZyChannelAccess::reply(rcvid, status, nullptr, 0))
        sReceive.sendFormattedError("Receiver>Thread: reply error occurred %d", errno);
}
} // namespace

CZyReceiverThread::CZyReceiverThread(CZyProcessContextBlock& contextBlock,
                                     ZySystemConfig::SZyDeserializationConfig const& deserialization)
    : mContextBlock(contextBlock), mStop(contextBlock.getProcessInfo(contextBlock.getProcessIndex()) == nullptr),
      mAllocationChannel(ownChannel(contextBlock, true)), mSyncChannel(ownChannel(contextBlock, false)),
      mDeserialization(deserialization)
{
    ZyKernelTrace::traceThreadStart(ZyKernelTrace::PROCESS_RECEIVER_THREAD);
}

CZyReceiverThread::~CZyReceiverThread() {}

bool CZyReceiverThread::inReceiverThread()
{
    return tInReceiverThread;
}

void CZyReceiverThread::run()
{
    tInReceiverThread = true;
    while (!mStop.load())
    {
        std::uint32_t message[3] = {0u, 0u, 0u};
        _msg_info info;
        std::memset(&info, 0, sizeof info);
        int const rcvid =
            ZyChannelAccess::receiveMessageOrPulse(mAllocationChannel, message, sizeof message, -1, &info);
        // 0 stands for a pulse, which has no sender waiting for a reply.
        if (rcvid == 0)
            continue;
        if (rcvid < 0)
        {
            if (errno == ESRCH || errno == EBADF)
                break; // the channel is gone
            sReceive.sendError("CZyReceiverThread: error receiving from receive allocation channel");
            continue;
        }
        // A shorter message would leave zeroes in the array that read as process index 0 or event
        // id 0, so anything below 12 bytes is refused before a word is used.
        if (info.msglen < static_cast<int>(sizeof message))
        {
            sReceive.sendError("CZyReceiverThread: unrecognized command received on receive allocation channel");
            // Refusals are answered too; without a reply the sender would stay blocked in its
            // send.
            ZyChannelAccess::errorReply(rcvid, EINVAL);
            continue;
        }
        if (message[0] == CZySenderThread::CMD_QUIT)
        {
            if (info.pid != ::getpid())
            {
                // Only this process stops its receiver.
                sReceive.sendFormattedError("CZyReceiverThread: quit from pid %d refused", static_cast<int>(info.pid));
                ZyChannelAccess::errorReply(rcvid, EPERM);
                continue;
            }
            mStop = true;
            // The reply has to precede the destruction of the channel, since stop() is blocked on
            // this very message.
            replyTo(rcvid, 0);
            plat_channel_destroy(mAllocationChannel);
            mAllocationChannel = -1;
            break;
        }
        if (!mContextBlock.isApplicationProcess(info.pid))
        {
            sReceive.sendFormattedError("CZyReceiverThread: message from pid %d outside the application refused",
                                        static_cast<int>(info.pid));
            ZyChannelAccess::errorReply(rcvid, EPERM);
            continue;
        }
        if (message[0] == CZySenderThread::CMD_TRANSFER)
            handleTransfer(rcvid, info.pid, message[1], message[2]);
        else
        {
            sReceive.sendError("CZyReceiverThread: unrecognized command received on receive allocation channel");
            ZyChannelAccess::errorReply(rcvid, ENOSYS);
        }
    }
}

void CZyReceiverThread::handleTransfer(int rcvid, int pid, std::uint32_t processIndex, std::uint32_t id)
{
    // The index must be the sender's own: its area is read, nobody else's.
    SZyProcessInfo const* const sender = processIndex < mContextBlock.getProcessCount()
                                             ? mContextBlock.getProcessInfo(static_cast<int>(processIndex))
                                             : nullptr;
    void const* const area = sender != nullptr && sender->pid == pid
                                 ? mContextBlock.getTransferArea(static_cast<int>(processIndex))
                                 : nullptr;
    // The id indexes the table directly: with a count of 5, ids 0 to 4 are looked up and 5 is
    // refused. An empty slot is refused as well.
    ZySystemConfig::tZyEventDeserializer const deserializer =
        mDeserialization.deserializers != nullptr && id < mDeserialization.count ? mDeserialization.deserializers[id]
                                                                                 : nullptr;
    if (id >= mDeserialization.count)
        sReceive.sendFormattedError("Could not find deserialization function for id %i", static_cast<int>(id));
    if (area == nullptr || deserializer == nullptr)
    {
        sReceive.sendFormattedError("CZyReceiverThread: cannot find transfer area for process %d or deserialization "
                                    "function",
                                    static_cast<int>(processIndex));
        replyTo(rcvid, static_cast<int>(CZySenderThread::DENIED));
        return;
    }
    // Grants the transfer. The sender starts to serialize only after this 0, so reading before it
    // would wait for data from a sender that is still blocked.
    replyTo(rcvid, 0);
    CZyIPCIStream stream(area, mContextBlock.getTransferAreaSize(), mSyncChannel, pid);
    CZyEvent* const event = deserializer(stream);
    // The state is fetched after this call, so an error met while finishing also marks the
    // transfer as broken.
    stream.finishReading();
    // What a broken exchange left in the area is not an event.
    bool const broken = (stream.getState() & CZyIPCIStream::TRANSPORT_ERROR) != 0u;
    if (event != nullptr && !broken)
    {
        // On its way before the final answer: the target thread wakes while
        // the sender takes the answer.
        event->setCreatorContextID(CZyThread::currentContextID());
        event->send();
    }
    stream.sync();
    if (event != nullptr && broken)
    {
        sReceive.sendFormattedError("CZyReceiverThread: transfer from process %d broken, event dropped",
                                    static_cast<int>(processIndex));
        delete event;
    }
}

// Must run on another thread than run(): the quit message is answered by run(), which could not do
// so from inside this call.
void CZyReceiverThread::stop()
{
    if (mSyncChannel >= 0)
    {
        // Closed before the quit is sent, so that a transfer waiting on the sync channel does not
        // keep run() from receiving it.
        plat_channel_destroy(mSyncChannel);
        mSyncChannel = -1;
    }
    int coid = -1;
    if (mAllocationChannel >= 0 && ZyChannelAccess::attach(coid, mAllocationChannel, ::getpid(), 0u))
    {
        std::uint32_t const quit[3] = {CZySenderThread::CMD_QUIT, 0xFFFFFFFEu, 0u};
        ZyChannelAccess::send(coid, quit, sizeof quit, nullptr, 0);
        plat_connect_detach(coid);
    }
}
