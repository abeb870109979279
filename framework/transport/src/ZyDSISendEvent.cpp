// The sender thread's own event: a command, a pulse or a connection to make.
#include <transport/ZyDSIOFStream.hpp>
#include <transport/ZyDSIOStream.hpp>
#include <transport/ZyDSIIPCReceiverThread.hpp>
#include <transport/ZyDSIReceiverThread.hpp>
#include <transport/ZyDSISenderThread.hpp>
#include <transport/ZyDSITCPIPReceiverThread.hpp>
#include <transport/ZyOrvexIPC.hpp>

#include "ZyDSISenderInternal.hpp"

#include <model/ZyComponent.hpp>
#include <model/ZyDSIRemoteSender.hpp>
#include <model/ZyDSIStartupOptions.hpp>
#include <model/ZyServiceEvents.hpp>

#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyDispatcher.hpp>
#include <runtime/ZyKernelTrace.hpp>

#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyChannelAccess.hpp>
#include <corekit/ZySyslog.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <plat/neutrino.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace ZyDSISender;

namespace
{
// Carries one work item to the sender's consumers: a command tied to a socket, a pulse, or a
// connection to make over IPC, TCP or a channel. The constructor chosen fixes the kind: it sets at
// most one of the TCP, pulse and IPC flags and gives the parts that do not apply neutral values.
// Consumers are registered under the base event's class ID and dispatch reaches them through that
// same ID, after which the callback casts both event and consumer to their send types without a
// run-time check.
void deliverSendEvent(CZyEvent const& event, IZyEventConsumer& consumer)
{
    static_cast<IZyDSISendConsumer&>(consumer).processEvent(static_cast<CZyDSISendEvent const&>(event));
}
} // namespace

// ---- send event ----

namespace
{
// Fillers for the address members a constructor has no value for. The kind of an event is read
// from its flags, not from these zeros.
STCPSocketInfo const sNoTCP = {0u, 0u};
SIPCChannelInfo const sNoIPC = {0u};
} // namespace

// Concerns a socket that already exists, so no import description is needed. The sender thread's
// handleSocketEvent() finds the imports concerned by comparing this socket pointer, and uses the
// response flag to tell an answer from a plain connect.
CZyDSISendEvent::CZyDSISendEvent(std::uint32_t command, STCPSocketInfo const& address,
                                 ZyPrivate::CZyOrvexTCPSocket* socket, bool response)
    : mDescription(), mChannelId(0), mCommand(command), mProcessId(0), mNodeDescriptor(0), mTCPAddress(address),
      mIPCInfo(sNoIPC), mTCP(true), mPulseCommand(PULSE_NONE), mNotificationValue(0), mPulse(false), mIPC(false),
      mSocket(socket), mResponse(response)
{
}

// The command is fixed to InternalUse here, so what has to be done is told by the pulse and its
// notification value alone.
CZyDSISendEvent::CZyDSISendEvent(std::int32_t notificationValue, PulseCmd pulse)
    : mDescription(), mChannelId(0), mCommand(_SZyDSIMessage::InternalUse), mProcessId(0), mNodeDescriptor(0),
      mTCPAddress(sNoTCP), mIPCInfo(sNoIPC), mTCP(false), mPulseCommand(pulse), mNotificationValue(notificationValue),
      mPulse(true), mIPC(false), mSocket(nullptr), mResponse(false)
{
}

CZyDSISendEvent::CZyDSISendEvent(CZyDSICommunicationData::sImportDescription const& description, std::uint32_t command,
                                 SIPCChannelInfo const& ipc)
    : mDescription(description), mChannelId(0), mCommand(command), mProcessId(0), mNodeDescriptor(0),
      mTCPAddress(sNoTCP), mIPCInfo(ipc), mTCP(false), mPulseCommand(PULSE_NONE), mNotificationValue(-1), mPulse(false),
      mIPC(true), mSocket(nullptr), mResponse(false)
{
}

CZyDSISendEvent::CZyDSISendEvent(CZyDSICommunicationData::sImportDescription const& description, std::uint32_t command,
                                 STCPSocketInfo const& address)
    : mDescription(description), mChannelId(0), mCommand(command), mProcessId(0), mNodeDescriptor(0),
      mTCPAddress(address), mIPCInfo(sNoIPC), mTCP(true), mPulseCommand(PULSE_NONE), mNotificationValue(-1),
      mPulse(false), mIPC(false), mSocket(nullptr), mResponse(false)
{
}

// None of the three kind flags is set: a connection over a message channel is recognised by their
// absence and is described by channel, process and node.
CZyDSISendEvent::CZyDSISendEvent(CZyDSICommunicationData::sImportDescription const& description, std::int32_t chid,
                                 std::uint32_t command, std::int32_t pid, std::uint32_t nd)
    : mDescription(description), mChannelId(chid), mCommand(command), mProcessId(pid), mNodeDescriptor(nd),
      mTCPAddress(sNoTCP), mIPCInfo(sNoIPC), mTCP(false), mPulseCommand(PULSE_NONE), mNotificationValue(-1),
      mPulse(false), mIPC(false), mSocket(nullptr), mResponse(false)
{
}

void CZyDSISendEvent::dispatchSelf(CZyDispatcher& dispatcher) const
{
    CZyEvent::dispatchSelf(dispatcher);
    // The ID has to be the one used in addListener() and removeListener(), otherwise registered
    // consumers are not found.
    deliverEvent(dispatcher, CZyEvent::sClassID, &deliverSendEvent);
}

bool CZyDSISendEvent::addListener(IZyDSISendConsumer& consumer)
{
    return CZyEvent::addListener(CZyEvent::sClassID, consumer);
}

bool CZyDSISendEvent::removeListener(IZyDSISendConsumer const& consumer)
{
    return CZyEvent::removeListener(CZyEvent::sClassID, consumer);
}
