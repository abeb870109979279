// The IPC bridge of the MOST server interface.
#include <most_bridge/DSYSMOSTServerDSIIPCBridgeStub.hpp>

#include <runtime/ZyThread.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <corekit/ZySyslog.hpp>

#include <plat/fd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

namespace
{
char const* const kScope = "sys_ipc_bridge_CDSYSMOSTServerDSIIPCBridgeStub";
CZyTraceScopeDef sTraceCtor(kScope, "CDSYSMOSTServerDSIIPCBridgeStub");
CZyTraceScopeDef sTraceOpen(kScope, "open");
CZyTraceScopeDef sTraceProcess(kScope, "processEvent");
CZyTraceScopeDef sTraceConnected(kScope, "sendComponentConnected");
CZyTraceScopeDef sTraceDisconnected(kScope, "sendComponentDisconnected");
CZyTraceScopeDef sTraceSend(kScope, "send");

// A write that cannot go out waits at most this long for writability each
// time, and the whole loop at most the second figure.
int const kWriteWaitMs = 200;
int const kWriteLoopMs = 2000;
int const kImmediateRetries = 3;

DSYSMOSTServer::UpdateIdEnum const kNotificationList[] = {
    DSYSMOSTServer::UPD_ID_informationProcessMessage, DSYSMOSTServer::UPD_ID_informationChangeInstID,
    DSYSMOSTServer::UPD_ID_informationConnect,        DSYSMOSTServer::UPD_ID_informationDisconnect,
    DSYSMOSTServer::UPD_ID_informationActivate,       DSYSMOSTServer::UPD_ID_informationDeactivate,
    DSYSMOSTServer::UPD_ID_informationCleanUp,        DSYSMOSTServer::UPD_ID_informationRegistry};

void put16(IZyOStream& s, tZyUInt16 v)
{
    tZyUInt8 const b[2] = {static_cast<tZyUInt8>(v), static_cast<tZyUInt8>(v >> 8)};
    s.write(b, 2u);
}
void put32(IZyOStream& s, tZyUInt32 v)
{
    tZyUInt8 const b[4] = {static_cast<tZyUInt8>(v), static_cast<tZyUInt8>(v >> 8), static_cast<tZyUInt8>(v >> 16),
                           static_cast<tZyUInt8>(v >> 24)};
    s.write(b, 4u);
}
// A short read marks the stream failed.
template <class T> T get(IZyIStream const& s)
{
    tZyUInt8 b[sizeof(T)] = {};
    if (s.isReadFailed() || s.read(b, sizeof b) != sizeof b)
    {
        s.setReadFailed();
        return T();
    }
    T v = 0;
    for (unsigned i = 0; i < sizeof(T); ++i)
        v = static_cast<T>(v | (static_cast<T>(b[i]) << (8 * i)));
    return v;
}

bool writableWithin(int fd, int ms)
{
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(fd, &writable);
    struct timeval timeout = {ms / 1000, (ms % 1000) * 1000};
    return ::select(fd + 1, nullptr, &writable, nullptr, &timeout) >= 0;
}

typedef std::chrono::steady_clock Clock;
} // namespace

CDSYSMOSTServerDSIIPCBridgeStub::CDSYSMOSTServerDSIIPCBridgeStub(CDSYSMOSTServerDSIIPCBridgeConfigObject* configuration)
    : CDSYSMOSTServerClientBase(configuration->getServerRole()), mpConfiguration(configuration), mDescriptor(-1),
      mChannelPath(), mClientHandle(NO_HANDLE), mSubnetHandle(NO_HANDLE), mClientExtHandle(NO_HANDLE),
      mLastCfKey(0xFFFF), mHandle(configuration->getHandle()), mServerConnected(false), mRetryTimer(*this, ""),
      mChannelOpen(false), mOpenAttempts(0), mReader(NO_READER), mWake{-1, -1},
      mMaxPayload(configuration->getMaxMessageSize() - SZyBridgeMessageHeader::SIZE), mInOpen(false)
{
    CZyTraceScope const trace(sTraceCtor);
    trace.sendMessage(
        "CDSYSMOSTServerDSIIPCBridgeStub::CDSYSMOSTServerDSIIPCBridgeStub - Hide DSYSMOSTServer serviceStub");
    CZyEvent::addListener(CDSYSMOSTServerDSIIPCBridgeStubEvent::sClassID,
                          static_cast<IDSYSMOSTServerDSIIPCBridgeStubEventConsumer&>(*this));
    copyChannelPath();
    open();
}

CDSYSMOSTServerDSIIPCBridgeStub::~CDSYSMOSTServerDSIIPCBridgeStub()
{
    close();
    mRetryTimer.stop();
    CZyEvent::removeListener(CDSYSMOSTServerDSIIPCBridgeStubEvent::sClassID,
                             static_cast<IDSYSMOSTServerDSIIPCBridgeStubEventConsumer&>(*this));
    for (int& fd : mWake)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void CDSYSMOSTServerDSIIPCBridgeStub::copyChannelPath()
{
    char const* const path = mpConfiguration->getIPCChannel();
    mChannelPath[0] = '\0';
    if (path != nullptr)
    {
        std::strncpy(mChannelPath, path, PATH_SIZE - 1);
        mChannelPath[PATH_SIZE - 1] = '\0';
    }
}

void CDSYSMOSTServerDSIIPCBridgeStub::open()
{
    CZyTraceScope const trace(sTraceOpen);
    close();
    copyChannelPath();
    if (mChannelPath[0] == '\0')
        return;
    int const fd = plat_open(mChannelPath, O_RDWR | O_NONBLOCK);
    if (fd < 0)
    {
        static char const text[] =
            "[DSIIPCBridge] error opening IPC DSI channel %s (CDSYSMOSTServerDSIIPCBridgeStub) (%d attempts)";
        ZySyslog::logMsg(0, ZySyslog::ERROR, text, mChannelPath, static_cast<int>(mOpenAttempts));
        trace.sendFormattedWarning(text, mChannelPath, static_cast<int>(mOpenAttempts));
        ++mOpenAttempts;
        mRetryTimer.start(mpConfiguration->getOpenRetryTime(), 1);
        return;
    }
    mDescriptor = fd;
    if (mWake[0] < 0 && ::pipe2(mWake, O_CLOEXEC | O_NONBLOCK) != 0)
        mWake[0] = mWake[1] = -1;
    mReader = TZyThread<CDSYSMOSTServerDSIIPCBridgeStubIPCThread>::start("CDSYSMOSTServerDSIIPCBridgeStubIPCThread",
                                                                         mDescriptor, mMaxPayload, mWake[0]);
    mChannelOpen = true;
    static char const text[] = "[DSIIPCBridge] CDSYSMOSTServerDSIIPCBridgeStub (%s) FD: %x open (%d attempts)";
    ZySyslog::logMsg(0, ZySyslog::INFO, text, mChannelPath, fd, static_cast<int>(mOpenAttempts));
    trace.sendFormattedMessage(text, mChannelPath, fd, static_cast<int>(mOpenAttempts));
    mOpenAttempts = 0;
    if (mServerConnected)
    {
        mInOpen = true;
        sendComponentConnected();
        mInOpen = false;
    }
}

void CDSYSMOSTServerDSIIPCBridgeStub::close()
{
    if (mReader != NO_READER)
    {
        CZyThread::stop(mReader);
        if (mWake[1] >= 0)
        {
            char const one = 1;
            (void)!::write(mWake[1], &one, 1);
        }
        CZyThread::join(mReader);
        mReader = NO_READER;
        if (mWake[0] >= 0)
        {
            char drain[16];
            while (::read(mWake[0], drain, sizeof drain) > 0)
            {
            }
        }
    }
    int const fd = mDescriptor.load();
    if (fd >= 0)
    {
        plat_close(fd);
        mChannelOpen = false;
        mDescriptor = -1;
    }
}

void CDSYSMOSTServerDSIIPCBridgeStub::processEvent(CZyTimerEvent const&)
{
    if (!mChannelOpen)
        open();
}

// ---- connection messages

void CDSYSMOSTServerDSIIPCBridgeStub::componentConnected(CZyProxyBase&)
{
    sendComponentConnected();
}

void CDSYSMOSTServerDSIIPCBridgeStub::componentDisconnected(CZyProxyBase&)
{
    sendComponentDisconnected();
}

void CDSYSMOSTServerDSIIPCBridgeStub::sendComponentConnected()
{
    CZyTraceScope const trace(sTraceConnected);
    mServerConnected = true;
    if (!mChannelOpen)
    {
        trace.sendWarning("CDSYSMOSTServerDSIIPCBridgeStub::sendComponentConnected in ipc disconnected state!");
        return;
    }
    trace.sendMessage("CDSYSMOSTServerDSIIPCBridgeStub::sendComponentConnected");
    SNames const names = {"sendComponentConnected", "sendComponentConnected", true};
    sendConnection(0x0000u, names);
}

void CDSYSMOSTServerDSIIPCBridgeStub::sendComponentDisconnected()
{
    CZyTraceScope const trace(sTraceDisconnected);
    mServerConnected = false;
    if (!mChannelOpen)
    {
        trace.sendWarning("CDSYSMOSTServerDSIIPCBridgeStub::sendComponentDisconnected in ipc disconnected state!");
        return;
    }
    trace.sendMessage("CDSYSMOSTServerDSIIPCBridgeStub::sendComponentDisconnected");
    SNames const names = {"sendComponentDisconnected", "sendComponentDisconnected", false};
    sendConnection(0x0001u, names);
}

void CDSYSMOSTServerDSIIPCBridgeStub::sendConnection(tZyUInt32 updateId, SNames const& names)
{
    CZyBridgeOutMessage message(mHandle, updateId, SZyBridgeMessageHeader::NO_CFKEY);
    writeLoop(message, names);
}

// ---- sending

void CDSYSMOSTServerDSIIPCBridgeStub::send(CZyBridgeOutMessage& message, SNames const& names)
{
    CZyTraceScope const trace(sTraceSend);
    int const fd = mDescriptor.load();
    if (sTraceSend.isFlagSet(0x08))
    {
        CZyString dump;
        message.dumpAll(dump);
        if (sTraceSend.isFlagSet(0x40))
            trace.sendFormattedMessage("CDSYSMOSTServerDSIIPCBridgeStub::%s FD: %x sending %d bytes \n %s", names.full,
                                       fd, static_cast<int>(message.getTotalSize()), dump.getBuffer());
    }
    unsigned int const total = message.getTotalSize();
    if (total > mpConfiguration->getMaxMessageSize())
    {
        CZyString dump;
        message.dumpParts(dump, mpConfiguration->getDumpLength());
        char text[160];
        std::snprintf(text, sizeof text,
                      "CDSYSMOSTServerDSIIPCBridgeStub::%s: IPC message too long (%%d bytes). IPCChannel: %%s , Bytes "
                      "Read: %%s",
                      names.name);
        ZySyslog::logMsg(0, ZySyslog::ERROR, text, static_cast<int>(total), mChannelPath, dump.getBuffer());
        trace.sendFormattedError(text, static_cast<int>(total), mChannelPath, dump.getBuffer());
        return;
    }
    writeLoop(message, names);
}

void CDSYSMOSTServerDSIIPCBridgeStub::writeLoop(CZyBridgeOutMessage& message, SNames const& names)
{
    CZyTraceScope const trace(sTraceSend);
    struct iovec iov[1 + CZyBridgeOutMessage::MAX_PARTS];
    int const count = message.gather(iov, 1 + CZyBridgeOutMessage::MAX_PARTS);
    tZyUInt32 const maxRetries = mpConfiguration->getMaxRetries();
    Clock::time_point const end = Clock::now() + std::chrono::milliseconds(kWriteLoopMs);
    tZyUInt32 attempts = 0;
    for (;;)
    {
        int const fd = mDescriptor.load();
        ssize_t const result = plat_writev(fd, iov, count);
        if (result > 0)
        {
            if (sTraceSend.isFlagSet(0x08) && sTraceSend.isFlagSet(0x40))
                trace.sendFormattedMessage("CDSYSMOSTServerDSIIPCBridgeStub::%s FD: %x, Write result: %d", names.name,
                                           fd, static_cast<int>(result));
            return;
        }
        int const error = result == 0 ? 0 : errno;
        trace.sendFormattedWarning(
            "CDSYSMOSTServerDSIIPCBridgeStub::%s: IPC write failed (attempt %d). res: %d, FD: %x, error=%d (%s)",
            names.name, static_cast<int>(attempts + 1), static_cast<int>(result), fd, error, std::strerror(error));
        if (result == 0 || error == EBUSY || error == ENOMEM)
        {
            if (!writableWithin(fd, kWriteWaitMs))
                trace.sendFormattedWarning(
                    "CDSYSMOSTServerDSIIPCBridgeStub::%s: select returned error. FD: %x, error=%d (%s)", names.name, fd,
                    errno, std::strerror(errno));
            else
                trace.sendFormattedMessage("CDSYSMOSTServerDSIIPCBridgeStub::%s: select returned", names.name);
        }
        else if (error == EBADF || error == ENETDOWN || error == EPIPE)
        {
            // The platform reports a link that is down as EPIPE.
            linkLost(names, error);
            return;
        }
        else
        {
            char text[128];
            std::snprintf(text, sizeof text,
                          "CDSYSMOSTServerDSIIPCBridgeStub::%s: Unhandled error. FD: %%x, error=%%d (%%s)", names.name);
            ZySyslog::logMsg(0, ZySyslog::ERROR, text, fd, error, std::strerror(error));
            trace.sendFormattedError(text, fd, error, std::strerror(error));
        }
        ++attempts;
        if (attempts > maxRetries || Clock::now() >= end)
        {
            ZySyslog::logMsg(0, ZySyslog::ERROR,
                             names.twoBlanks
                                 ? "CDSYSMOSTServerDSIIPCBridgeStub::%s:  Maximum retries (%d) reached, msg discarded "
                                   "!!!. FD: %x"
                                 : "CDSYSMOSTServerDSIIPCBridgeStub::%s: Maximum retries (%d) reached, msg discarded "
                                   "!!!. FD: %x",
                             names.name, static_cast<int>(maxRetries), fd);
            trace.sendFormattedError(
                "CDSYSMOSTServerDSIIPCBridgeStub::%s: Maximum retries (%d) reached, msg discarded !!!. FD: %x",
                names.name, static_cast<int>(maxRetries), fd);
            return;
        }
        if (attempts > static_cast<tZyUInt32>(kImmediateRetries))
            ::usleep(3000);
    }
}

void CDSYSMOSTServerDSIIPCBridgeStub::linkLost(SNames const& names, int error)
{
    CZyTraceScope const trace(sTraceSend);
    int const fd = mDescriptor.load();
    char text[128];
    std::snprintf(text, sizeof text, "CDSYSMOSTServerDSIIPCBridgeStub::%s: FD: %%x, error=%%d (%%s)", names.name);
    ZySyslog::logMsg(0, ZySyslog::ERROR, text, fd, error, std::strerror(error));
    trace.sendFormattedError(text, fd, error, std::strerror(error));
    clearAllNotifications();
    if (mpProxy != nullptr)
        mpProxy->clearAllRegistryNotifications(true);
    if (mInOpen)
    {
        // The link is still down right after an open: try again with the
        // retry timer instead of opening and failing in a loop.
        close();
        ++mOpenAttempts;
        mRetryTimer.start(mpConfiguration->getOpenRetryTime(), 1);
        return;
    }
    open();
}

void CDSYSMOSTServerDSIIPCBridgeStub::responseMOSTClient(tZyUInt32 clientID, tZyUInt16 clientAddress)
{
    CZyBridgeOutMessage m(mHandle, DSYSMOSTServer::UPD_ID_responseMOSTClient, mLastCfKey);
    put32(m.addPart(), clientID);
    put16(m.addPart(), clientAddress);
    SNames const names = {"responseMOSTClient", "responseMOSTClient", true};
    send(m, names);
}

void CDSYSMOSTServerDSIIPCBridgeStub::informationProcessMessage(DSYSMOSTTypes::MessageType const& message)
{
    CZyBridgeOutMessage m(mHandle, DSYSMOSTServer::UPD_ID_informationProcessMessage, SZyBridgeMessageHeader::NO_CFKEY);
    DSYSMOSTTypes::ZyWriteMessageType(m.addPart(), message);
    SNames const names = {"informationProcessMessage", "informationProcessMessage", true};
    send(m, names);
}

void CDSYSMOSTServerDSIIPCBridgeStub::informationChangeInstID(tZyUInt16 fblockKey, tZyUInt8 newInstID)
{
    CZyBridgeOutMessage m(mHandle, DSYSMOSTServer::UPD_ID_informationChangeInstID, SZyBridgeMessageHeader::NO_CFKEY);
    put16(m.addPart(), fblockKey);
    m.addPart().write(&newInstID, 1u);
    SNames const names = {"informationChangeInstID", "informationChangeInstID", true};
    send(m, names);
}

void CDSYSMOSTServerDSIIPCBridgeStub::informationConnect(DSYSMOSTServer::DeviceInfoVector const& devices)
{
    CZyBridgeOutMessage m(mHandle, DSYSMOSTServer::UPD_ID_informationConnect, SZyBridgeMessageHeader::NO_CFKEY);
    DSYSMOSTServer::ZyWriteDeviceInfoVector(m.addCountedPart(), devices);
    SNames const names = {"informationConnect", "informationConnect", true};
    send(m, names);
}

void CDSYSMOSTServerDSIIPCBridgeStub::sendKeys(tZyUInt32 id, SNames const& names,
                                               DSYSMOSTTypes::FBlockKeyVector const& keys)
{
    CZyBridgeOutMessage m(mHandle, id, SZyBridgeMessageHeader::NO_CFKEY);
    DSYSMOSTTypes::ZyWriteFBlockKeyVector(m.addCountedPart(), keys);
    send(m, names);
}

void CDSYSMOSTServerDSIIPCBridgeStub::informationDisconnect(DSYSMOSTTypes::FBlockKeyVector const& fblockKeys)
{
    SNames const names = {"informationDisconnect", "informationDisconnect", true};
    sendKeys(DSYSMOSTServer::UPD_ID_informationDisconnect, names, fblockKeys);
}

void CDSYSMOSTServerDSIIPCBridgeStub::informationActivate(DSYSMOSTTypes::FBlockKeyVector const& fblockKeys)
{
    SNames const names = {"informationActivate", "informationActivate", true};
    sendKeys(DSYSMOSTServer::UPD_ID_informationActivate, names, fblockKeys);
}

void CDSYSMOSTServerDSIIPCBridgeStub::informationDeactivate(DSYSMOSTTypes::FBlockKeyVector const& fblockKeys)
{
    SNames const names = {"informationDeactivate", "informationDeactivate", true};
    sendKeys(DSYSMOSTServer::UPD_ID_informationDeactivate, names, fblockKeys);
}

void CDSYSMOSTServerDSIIPCBridgeStub::informationCleanUp(DSYSMOSTServer::CleanUpRequest cleanUpRequest,
                                                         tZyUInt16 devCtrlKey, tZyUInt16 deviceAddress)
{
    CZyBridgeOutMessage m(mHandle, DSYSMOSTServer::UPD_ID_informationCleanUp, SZyBridgeMessageHeader::NO_CFKEY);
    DSYSMOSTServer::ZyWriteCleanUpRequest(m.addPart(), cleanUpRequest);
    put16(m.addPart(), devCtrlKey);
    put16(m.addPart(), deviceAddress);
    SNames const names = {"informationCleanUp", "informationCleanUp", true};
    send(m, names);
}

void CDSYSMOSTServerDSIIPCBridgeStub::responseMOSTSubnet(tZyUInt32 clientID)
{
    CZyBridgeOutMessage m(mHandle, DSYSMOSTServer::UPD_ID_responseMOSTSubnet, mLastCfKey);
    put32(m.addPart(), clientID);
    SNames const names = {"responseMOSTSubnet", "responseMOSTSubnet", true};
    send(m, names);
}

void CDSYSMOSTServerDSIIPCBridgeStub::sendRegistry(tZyUInt32 id, SNames const& names,
                                                   DSYSMOSTTypes::Registry const& entries)
{
    CZyBridgeOutMessage m(mHandle, id, SZyBridgeMessageHeader::NO_CFKEY);
    DSYSMOSTTypes::ZyWriteRegistry(m.addCountedPart(), entries);
    send(m, names);
}

void CDSYSMOSTServerDSIIPCBridgeStub::informationRegistry(DSYSMOSTTypes::Registry const& registryEntries)
{
    SNames const names = {"informationRegistry", "informationRegistry", true};
    sendRegistry(DSYSMOSTServer::UPD_ID_informationRegistry, names, registryEntries);
}

void CDSYSMOSTServerDSIIPCBridgeStub::onMOSTCommunicationStateUpdate(
    DSYSMOSTTypes::eMOSTCommunicationState const& value, ZyServices::DataStateType const& state)
{
    if (state != ZyServices::DATA_STATE_VALID)
        return;
    CZyBridgeOutMessage m(mHandle, DSYSMOSTServer::UPD_ID_MOSTCommunicationState, SZyBridgeMessageHeader::NO_CFKEY);
    put32(m.addPart(), static_cast<tZyUInt32>(value));
    SNames const names = {"onMOSTCommunicationStateUpdate", "onMOSTCommunicationState", false};
    send(m, names);
}

void CDSYSMOSTServerDSIIPCBridgeStub::onRegistryUpdate(DSYSMOSTTypes::Registry const& value,
                                                       ZyServices::DataStateType const& state)
{
    if (state != ZyServices::DATA_STATE_VALID)
        return;
    SNames const names = {"onRegistryUpdate", "onRegistry", false};
    sendRegistry(DSYSMOSTServer::UPD_ID_Registry, names, value);
}

void CDSYSMOSTServerDSIIPCBridgeStub::onDeviceIDUpdate(tZyUInt16 const& value, ZyServices::DataStateType const& state)
{
    if (state != ZyServices::DATA_STATE_VALID)
        return;
    CZyBridgeOutMessage m(mHandle, DSYSMOSTServer::UPD_ID_DeviceID, SZyBridgeMessageHeader::NO_CFKEY);
    put16(m.addPart(), value);
    SNames const names = {"onDeviceIDUpdate", "onDeviceID", false};
    send(m, names);
}

void CDSYSMOSTServerDSIIPCBridgeStub::onCommunicationCtrlUpdate(DSYSMOSTServer::CommCtrlMode const& value,
                                                                ZyServices::DataStateType const& state)
{
    if (state != ZyServices::DATA_STATE_VALID)
        return;
    CZyBridgeOutMessage m(mHandle, DSYSMOSTServer::UPD_ID_CommunicationCtrl, SZyBridgeMessageHeader::NO_CFKEY);
    put32(m.addPart(), static_cast<tZyUInt32>(value));
    SNames const names = {"onCommunicationCtrlUpdate", "onCommunicationCtrl", false};
    send(m, names);
}

void CDSYSMOSTServerDSIIPCBridgeStub::onExtDeviceIDUpdate(tZyUInt16 const& value,
                                                          ZyServices::DataStateType const& state)
{
    if (state != ZyServices::DATA_STATE_VALID)
        return;
    CZyBridgeOutMessage m(mHandle, DSYSMOSTServer::UPD_ID_ExtDeviceID, SZyBridgeMessageHeader::NO_CFKEY);
    put16(m.addPart(), value);
    SNames const names = {"onExtDeviceIDUpdate", "onExtDeviceID", false};
    send(m, names);
}

// ---- decoding

void CDSYSMOSTServerDSIIPCBridgeStub::processEvent(CDSYSMOSTServerDSIIPCBridgeStubEvent const& event)
{
    CZyTraceScope const trace(sTraceProcess);
    tZyUInt8 const* const bytes = event.getMessage();
    unsigned int const count = event.getCount() > 0 ? static_cast<unsigned int>(event.getCount()) : 0u;
    SZyBridgeMessageHeader header;
    bool const whole = SZyBridgeMessageHeader::fromBytes(bytes, count, header);
    if (!whole || header.handle != mHandle)
    {
        if (!whole)
        {
            // Fewer bytes than a header: its fields are what was received,
            // the rest zero, never bytes past the message.
            tZyUInt8 padded[SZyBridgeMessageHeader::SIZE] = {};
            std::memcpy(padded, bytes, std::min<unsigned int>(count, sizeof padded));
            SZyBridgeMessageHeader::fromBytes(padded, sizeof padded, header);
        }
        ZySyslog::logMsg(0, ZySyslog::ERROR,
                         "CDSYSMOSTServerDSIIPCBridgeStub: Bad IPC Message received:  req:0x%x 0x%x 0x%x 0x%x ", 1u,
                         static_cast<unsigned>(mHandle), 4u, 5u);
        ZySyslog::logMsg(0, ZySyslog::ERROR,
                         "CDSYSMOSTServerDSIIPCBridgeStub: Bad IPC Message received:  rec:0x%x 0x%x 0x%x 0x%x ",
                         static_cast<unsigned>(header.protocol), static_cast<unsigned>(header.handle),
                         static_cast<unsigned>(header.ifcMajor), static_cast<unsigned>(header.ifcMinor));
        return;
    }
    mLastCfKey = header.cfKey;
    unsigned int const size =
        std::min<unsigned int>(header.length, count - static_cast<unsigned int>(SZyBridgeMessageHeader::SIZE));
    decode(header, bytes + SZyBridgeMessageHeader::SIZE, size);
}

void CDSYSMOSTServerDSIIPCBridgeStub::unknownUpdateId(tZyUInt32 id, tZyUInt16 cfKey)
{
    CZyTraceScope const trace(sTraceProcess);
    trace.sendFormattedError("CDSYSMOSTServerDSIIPCBridgeStub::processEvent (%s): received unknown update id: 0x%x "
                             "from cfKey 0x%x. Used interface Version is 0x%x, 0x%x",
                             mChannelPath, id, static_cast<unsigned>(cfKey), 4u, 5u);
}

void CDSYSMOSTServerDSIIPCBridgeStub::registerSession(int session, tZyUInt32 answerId)
{
    // This framework's register requests have no pending answer: the
    // server's answer reaches the session like its informations.
    notifyOn(static_cast<DSYSMOSTServer::UpdateIdEnum>(answerId), true, session);
    for (DSYSMOSTServer::UpdateIdEnum id : kNotificationList)
        notifyOn(id, true, session);
}

void CDSYSMOSTServerDSIIPCBridgeStub::decode(SZyBridgeMessageHeader const& header, tZyUInt8 const* payload,
                                             unsigned int size)
{
    tZyUInt32 const id = SZyBridgeMessageHeader::restoreUpdateId(header.updateId);
    CZyByteStream in(payload, size);
    CDSYSMOSTServerProxy* const proxy = mpProxy;
    if (proxy == nullptr)
        return;
    // Each case reads its fields first and acts only on a whole request.
    switch (id)
    {
    case DSYSMOSTServer::UPD_ID_requestRegisterDevices:
    case DSYSMOSTServer::UPD_ID_requestRegisterDevCtrls:
    case DSYSMOSTServer::UPD_ID_requestUnregisterDevices:
    case DSYSMOSTServer::UPD_ID_requestUnregisterDevCtrls:
    case DSYSMOSTServer::UPD_ID_requestSetRegistryFilter:
    {
        tZyUInt32 const client = get<tZyUInt32>(in);
        (void)get<tZyUInt16>(in);
        DSYSMOSTTypes::FBlockKeyVector keys;
        DSYSMOSTTypes::ZyReadFBlockKeyVector(in, keys);
        if (in.isReadFailed())
            break;
        if (id == DSYSMOSTServer::UPD_ID_requestRegisterDevices)
            proxy->requestRegisterDevices(client, keys);
        else if (id == DSYSMOSTServer::UPD_ID_requestRegisterDevCtrls)
            proxy->requestRegisterDevCtrls(client, keys);
        else if (id == DSYSMOSTServer::UPD_ID_requestUnregisterDevices)
            proxy->requestUnregisterDevices(client, keys);
        else if (id == DSYSMOSTServer::UPD_ID_requestUnregisterDevCtrls)
            proxy->requestUnregisterDevCtrls(client, keys);
        else
            proxy->requestSetRegistryFilter(client, keys);
        return;
    }
    case DSYSMOSTServer::UPD_ID_requestProcessMessage:
    {
        tZyUInt32 const client = get<tZyUInt32>(in);
        DSYSMOSTTypes::MessageType message;
        DSYSMOSTTypes::ZyReadMessageType(in, message);
        if (in.isReadFailed())
            break;
        proxy->requestProcessMessage(client, message);
        return;
    }
    case DSYSMOSTServer::UPD_ID_registerMOSTClient:
        registerSession(CLIENT_SESSION, DSYSMOSTServer::UPD_ID_responseMOSTClient);
        proxy->registerMOSTClient(CLIENT_SESSION);
        mClientHandle = CLIENT_SESSION;
        return;
    case DSYSMOSTServer::UPD_ID_requestChangeInstID:
    {
        tZyUInt32 const client = get<tZyUInt32>(in);
        tZyUInt16 const key = get<tZyUInt16>(in);
        tZyUInt8 const instance = get<tZyUInt8>(in);
        if (in.isReadFailed())
            break;
        proxy->requestChangeInstID(client, key, instance);
        return;
    }
    case DSYSMOSTServer::UPD_ID_requestCleanUp:
    case DSYSMOSTServer::UPD_ID_requestEnableNotificationProxy:
    {
        tZyUInt32 const value = get<tZyUInt32>(in);
        if (in.isReadFailed())
            break;
        if (id == DSYSMOSTServer::UPD_ID_requestCleanUp)
            proxy->requestCleanUp(value);
        else
            proxy->requestEnableNotificationProxy(value);
        return;
    }
    case DSYSMOSTServer::UPD_ID_unregisterMOSTClient:
        proxy->unregisterMOSTClient(static_cast<int>(mClientHandle));
        mClientHandle = NO_HANDLE;
        return;
    case DSYSMOSTServer::UPD_ID_registerMOSTSubnet:
    {
        tZyUInt16 const subnet = get<tZyUInt16>(in);
        if (in.isReadFailed())
            break;
        registerSession(SUBNET_SESSION, DSYSMOSTServer::UPD_ID_responseMOSTSubnet);
        proxy->registerMOSTSubnet(SUBNET_SESSION, subnet);
        mSubnetHandle = SUBNET_SESSION;
        return;
    }
    case DSYSMOSTServer::UPD_ID_unregisterMOSTSubnet:
        proxy->unregisterMOSTSubnet(static_cast<int>(mSubnetHandle));
        mSubnetHandle = NO_HANDLE;
        return;
    case DSYSMOSTServer::UPD_ID_requestSetCommunicationCtrl:
    {
        tZyUInt32 const mode = get<tZyUInt32>(in);
        if (in.isReadFailed())
            break;
        proxy->requestSetCommunicationCtrl(static_cast<DSYSMOSTServer::CommCtrlMode>(mode));
        return;
    }
    case DSYSMOSTServer::UPD_ID_requestRegisterExtDevices:
    {
        tZyUInt32 const client = get<tZyUInt32>(in);
        (void)get<tZyUInt16>(in);
        DSYSMOSTTypes::FBlockKeyStringVector devices;
        DSYSMOSTTypes::ZyReadFBlockKeyStringVector(in, devices);
        if (in.isReadFailed())
            break;
        proxy->requestRegisterExtDevices(client, devices);
        return;
    }
    case DSYSMOSTServer::UPD_ID_requestProcessMessageVector:
    {
        tZyUInt32 const client = get<tZyUInt32>(in);
        (void)get<tZyUInt16>(in);
        DSYSMOSTTypes::MessageVector messages;
        DSYSMOSTTypes::ZyReadMessageVector(in, messages);
        if (in.isReadFailed())
            break;
        proxy->requestProcessMessageVector(client, messages);
        return;
    }
    case DSYSMOSTServer::UPD_ID_registerMOSTClientExt:
    {
        CZyString name;
        tZyUInt32 const length = get<tZyUInt32>(in);
        if (in.isReadFailed() || length > in.getReadableBytes())
            break;
        if (length > 0)
        {
            char buffer[SZyBridgeMessageHeader::SIZE + 256] = {};
            unsigned int const take = std::min<unsigned int>(length, sizeof buffer - 1);
            in.read(buffer, take);
            name = CZyString(buffer);
        }
        registerSession(CLIENT_EXT_SESSION, DSYSMOSTServer::UPD_ID_responseMOSTClient);
        proxy->registerMOSTClientExt(CLIENT_EXT_SESSION, name);
        mClientExtHandle = CLIENT_EXT_SESSION;
        return;
    }
    case DSYSMOSTServer::UPD_ID_unregisterMOSTClientExt:
        proxy->unregisterMOSTClientExt(static_cast<int>(mClientExtHandle));
        mClientExtHandle = NO_HANDLE;
        return;
    case DSYSMOSTServer::UPD_ID_informationProcessMessage:
    case DSYSMOSTServer::UPD_ID_informationChangeInstID:
    case DSYSMOSTServer::UPD_ID_informationConnect:
    case DSYSMOSTServer::UPD_ID_informationDisconnect:
    case DSYSMOSTServer::UPD_ID_informationActivate:
    case DSYSMOSTServer::UPD_ID_informationDeactivate:
    case DSYSMOSTServer::UPD_ID_informationCleanUp:
    case DSYSMOSTServer::UPD_ID_informationRegistry:
    case DSYSMOSTServer::UPD_ID_MOSTCommunicationState:
    case DSYSMOSTServer::UPD_ID_Registry:
    case DSYSMOSTServer::UPD_ID_DeviceID:
    case DSYSMOSTServer::UPD_ID_CommunicationCtrl:
    case DSYSMOSTServer::UPD_ID_ExtDeviceID:
        notifyOn(static_cast<DSYSMOSTServer::UpdateIdEnum>(id), true);
        return;
    default:
        break;
    }
    unknownUpdateId(id, header.cfKey);
}
