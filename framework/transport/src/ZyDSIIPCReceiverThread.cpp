#include <transport/ZyDSIChildForwarder.hpp>
#include <transport/ZyDSIIPCReceiverThread.hpp>
#include <transport/ZyOrvexIPC.hpp>

#include <model/ZyDSIStartupOptions.hpp>

#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyKernelTrace.hpp>
#include <runtime/ZyThread.hpp>

#include <svclink/DSIIPCReassembler.hpp>

#include <corekit/ZySyslog.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <cerrno>
#include <chrono>
#include <thread>

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIIPCReceiverThread_global(
    "sys_orvex_comm_dsi_CZyDSIIPCReceiverThread", "global");
CZyTraceScopeDef
    gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIIPCReceiverThread_run("sys_orvex_comm_dsi_CZyDSIIPCReceiverThread",
                                                                         "run");

namespace
{
CZyTraceScope const sGlobal(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIIPCReceiverThread_global);
CZyTraceScope const sRun(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIIPCReceiverThread_run);

int const READ_TIMEOUT_MS = 1000;
int const PAUSE_MS = 100;
} // namespace

std::atomic<CZyDSIIPCReceiverThread*> CZyDSIIPCReceiverThread::sInstance(nullptr);

CZyDSIIPCReceiverThread::CZyDSIIPCReceiverThread(ZySystemConfig::SZyThreadConfig const& threads,
                                                 CZyComponentRegistry const& registry,
                                                 CZyBinarySemaphore* startSemaphore,
                                                 ZyApplication::SZyDSIConfig const& config)
    : CZyDSIReceiverBaseThread(threads, registry, startSemaphore, config), mStop(true)
{
    CZyDSICommunicationData& data = *mpCommunicationData;
    data.mForceIPC = ZyStartupOptions::getDSIForceIPC();
    unsigned short const self = CZyThread::currentContextID();
    CZyComponentReferenceSingleton::setComponentReference(static_cast<std::uint32_t>(self) | 0xFFFF0000u);
    sGlobal.sendFormattedMessage("DSI RECV: CZyDSIIPCReceiverThread::CZyDSIIPCReceiverThread() context: %d ForceIPC %d",
                                 static_cast<int>(self), data.mForceIPC.load() ? 1 : 0);
    data.mIPCReceiverContextID = self;
    mStop = false;
    sInstance = this;
}

CZyDSIIPCReceiverThread::~CZyDSIIPCReceiverThread()
{
    sGlobal.sendMessage("DSI RECV: CZyDSIIPCReceiverThread::~CZyDSIIPCReceiverThread()");
    mpStartSemaphore = nullptr;
    sInstance = nullptr;
}

void CZyDSIIPCReceiverThread::stop()
{
    mStop = true;
    // A receiver still waiting for its start goes straight to its end.
    if (mpStartSemaphore != nullptr)
        mpStartSemaphore->unlock();
}

void CZyDSIIPCReceiverThread::run()
{
    if (mpStartSemaphore != nullptr)
        mpStartSemaphore->lock();
    CZyDSICommunicationData& data = *mpCommunicationData;
    CDSIIPCReassembler reassembler(sRun);
    while (!mStop)
    {
        int fd = data.mIPCDescriptor.load();
        if (fd == -1)
        {
            int const channel = data.mIPCChannel.load();
            if (channel == -1)
            {
                errno = 0;
                fd = OrvexIPC::dsi_ipc_open(channel, 0);
                if (fd < 0)
                    sRun.sendFormattedError("DSI IPC RECV: Cannot open IPC port %d %d", channel, errno);
                else
                {
                    data.mIPCDescriptor = fd;
                    ZySyslog::logMsg(0, ZySyslog::INFO, "DSI SEND: Listening on  ipc channel %d, %d", channel, fd);
                    sRun.sendFormattedMessage("DSI IPC RECV: Listening on  ipc channel %d, %d", channel, fd);
                }
            }
            else
                sRun.sendFormattedMessage("DSI IPC RECV: waiting for the device of channel %d", channel);
            if (data.mIPCDescriptor.load() == -1)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(PAUSE_MS));
                continue;
            }
            fd = data.mIPCDescriptor.load();
        }
        sRun.sendMessage("DSI RECV IPC: MsgReceive() enter");
        int const n = OrvexIPC::dsi_ipc_read(fd, mBuffer, static_cast<int>(mBufferSize), READ_TIMEOUT_MS);
        sRun.sendMessage("DSI RECV IPC: MsgReceive() leave");
        if (n <= 0)
        {
            if (!mStop)
                std::this_thread::sleep_for(std::chrono::milliseconds(PAUSE_MS));
            continue;
        }
        DSI::MessageHeader segment;
        // A segment whose length is not what arrived is dropped with its
        // party's unfinished message.
        if (!reassembler.checkSegment(mBuffer, static_cast<unsigned>(n), segment))
            continue;
        CDSIPayload message;
        bool joined = false;
        if ((segment.flags & DSI::FLAG_MORE_SEGMENTS) != 0u)
            sRun.sendMessage("DSI RECV: SZyDSIMessage::segmented message received");
        CDSIIPCReassembler::Result const result = reassembler.add(segment, mBuffer + DSI::HEADER_SIZE, message, joined);
        if (result != CDSIIPCReassembler::COMPLETE)
            continue;
        _SZyDSIMessage header;
        static_cast<DSI::MessageHeader&>(header) = segment;
        dispatch(header, message.start(), message.used());
        if (joined)
            sRun.sendMessage("DSI RECV: SZyDSIMessage::segmented message handled");
    }
}

void CZyDSIIPCReceiverThread::dispatch(_SZyDSIMessage const& header, unsigned char const* body, unsigned length)
{
    switch (header.cmd)
    {
    case _SZyDSIMessage::DataRequest:
    case _SZyDSIMessage::DataResponse:
        handleDataMessage(header, header.cmd == _SZyDSIMessage::DataResponse, body, length, false, 0u);
        break;
    case _SZyDSIMessage::ConnectRequest:
        sRun.sendMessage("DSI RECV: SZyDSIMessage::ConnectRequest received");
        handleIPCConnectRequest(header, body, length);
        break;
    case _SZyDSIMessage::DisconnectRequest:
        // The device has no disconnect of its own: the client detach ends it.
        sRun.sendMessage("DSI RECV: SZyDSIMessage::DisconnectRequest received");
        break;
    case _SZyDSIMessage::ConnectRequestResponse:
        sRun.sendMessage("DSI RECV: SZyDSIMessage::ConnectRequestResponse received");
        handleIPCConnectRequestResponse(header, body, length);
        break;
    default:
        sRun.sendError("DSI RECV IPC: unrecognized command received on receive allocation channel");
        break;
    }
}

// ---- root variant ----

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIIPCRootReceiverThread_establishMPIPCConnection(
    "sys_orvex_comm_dsi_CZyDSIIPCRootReceiverThread", "establishMPIPCConnection");

namespace
{
CZyTraceScope const
    sIPCRootForward(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIIPCRootReceiverThread_establishMPIPCConnection);
}

CZyDSIIPCRootReceiverThread::CZyDSIIPCRootReceiverThread(ZySystemConfig::SZyThreadConfig const& threads,
                                                         CZyProcessContextBlock& block,
                                                         CZyComponentRegistry const& registry,
                                                         CZyBinarySemaphore* startSemaphore,
                                                         ZyApplication::SZyDSIConfig const& config)
    : CZyDSIIPCReceiverThread(threads, registry, startSemaphore, config), mForwarder(CZyDSIChildForwarder::of(block))
{
}

CZyDSIIPCRootReceiverThread::~CZyDSIIPCRootReceiverThread() {}

int CZyDSIIPCRootReceiverThread::establishMPIPCConnection(int processIndex, _SZyDSIMessage const& message,
                                                          SIPCChannelInfo& ipc)
{
    // The IPC information and a zero word, as the device's request carries them.
    std::uint32_t request[2] = {ipc.ipcChannel, 0u};
    std::uint32_t answer = 0u;
    int const error =
        mForwarder.forward(processIndex, message, request, sizeof request, &answer, sizeof answer, sIPCRootForward);
    if (error == 0)
        ipc.ipcChannel = answer;
    return error;
}
