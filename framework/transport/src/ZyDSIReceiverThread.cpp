/*
 * Receives DSI messages and pulses on the process's master channel and turns them into connection
 * records and component events. run() takes one message at a time and picks a handler by the
 * header's command. Connect handlers add records to mExports, disconnects and detach pulses remove
 * them, and data is matched to a record, checked against the connected peer, deserialized and sent
 * on as an event. Requests that came over TCP or IPC pass through the same tables and the same
 * delivery code. The tables are shared through mpCommunicationData and guarded by mExportLock and
 * mImportLock. The root receiver additionally forwards connect requests to child processes.
 */
#include <transport/ZyDSIChildForwarder.hpp>
#include <transport/ZyDSIIStream.hpp>
#include <transport/ZyOrvexIPC.hpp>
#include <transport/ZyDSIReceiverThread.hpp>
#include <transport/ZyDSISenderThread.hpp>

#include <model/ZyServiceEvents.hpp>

#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyKernelTrace.hpp>
#include <runtime/ZyProcessContextBlock.hpp>
#include <runtime/ZySpinSeat.hpp>
#include <runtime/ZyThread.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyChannelAccess.hpp>
#include <corekit/ZySyslog.hpp>
#include <svclink/DSIHandshake.hpp>
#include <svclink/DSIRegistryClient.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <plat/neutrino.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <thread>

CZyTraceScopeDef
    gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIReceiverBaseThread_run("sys_orvex_comm_dsi_CZyDSIReceiverBaseThread",
                                                                          "run");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIReceiverBaseThread_handleConnectRequest(
    "sys_orvex_comm_dsi_CZyDSIReceiverBaseThread", "handleConnectRequest");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIReceiverBaseThread_handleDisconnectRequest(
    "sys_orvex_comm_dsi_CZyDSIReceiverBaseThread", "handleDisconnectRequest");
CZyTraceScopeDef
    gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIReceiverThread_global("sys_orvex_comm_dsi_CZyDSIReceiverThread",
                                                                         "global");
CZyTraceScopeDef
    gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIReceiverThread_run("sys_orvex_comm_dsi_CZyDSIReceiverThread", "run");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIReceiverThread_handleNameRegistryPulse(
    "sys_orvex_comm_dsi_CZyDSIReceiverThread", "handleNameRegistryPulse");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIReceiverBaseThread_handleExportTable(
    "sys_orvex_comm_dsi_CZyDSIReceiverBaseThread", "handleExportTable");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIRootReceiverThread_establishMPConnection(
    "sys_orvex_comm_dsi_CZyDSIRootReceiverThread", "establishMPConnection");

namespace
{
// Objects at namespace scope in one source file are constructed in the order they are defined.
// These scopes must therefore stay below the definitions they are built from, or they would be
// constructed from objects that do not exist yet.
CZyTraceScope const sData(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIReceiverBaseThread_run);
CZyTraceScope const sConnect(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIReceiverBaseThread_handleConnectRequest);
CZyTraceScope const
    sDisconnect(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIReceiverBaseThread_handleDisconnectRequest);
CZyTraceScope const sGlobal(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIReceiverThread_global);
CZyTraceScope const sRun(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIReceiverThread_run);
CZyTraceScope const sPulse(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIReceiverThread_handleNameRegistryPulse);
CZyTraceScope const sTable(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIReceiverBaseThread_handleExportTable);
CZyTraceScope const
    sRootForward(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIRootReceiverThread_establishMPConnection);

// Null until setApplicationBlock() is called, and while it is null isFromApplicationRoot() accepts
// no pid. It is atomic because it is stored and loaded without a lock.
std::atomic<CZyProcessContextBlock const*> sApplicationBlock(nullptr);

typedef CZyDSICommunicationData tData;

// hi() and lo() cast the two halves of a party id to int so that they match the %d in the trace
// formats.
int hi(SPartyID const& p)
{
    return static_cast<int>(p.high);
}
int lo(SPartyID const& p)
{
    return static_cast<int>(p.low);
}

// One counter for failed requests and failed responses together, shared by all receivers in the
// process. fetch_add() returns the old value, so the trace adds 1: the first failure is reported
// as cnt:1, the second as cnt:2.
std::atomic<std::uint32_t> sDeserializationErrors(0u);

// What the name registry gives to client parties it assigns itself.
bool isRegistryClient(SPartyID const& client)
{
    return client.high == 2000u || client.high == 2001u;
}

// Copies the four bytes instead of casting the pointer, so the offset need not be aligned for a
// 32-bit read. The bytes are taken in this machine's own order. No length is known here: the
// caller has to know that offset + 4 bytes lie within the buffer.
std::uint32_t wordAt(std::uint8_t const* buffer, unsigned offset)
{
    std::uint32_t v = 0u;
    std::memcpy(&v, buffer + offset, sizeof v);
    return v;
}
} // namespace

// ---- receiver base ----

CZyDSIReceiverBaseThread::CZyDSIReceiverBaseThread(ZySystemConfig::SZyThreadConfig const& threads,
                                                   CZyComponentRegistry const& registry,
                                                   CZyBinarySemaphore* startSemaphore,
                                                   ZyApplication::SZyDSIConfig const& config)
    : CZyDSIBaseThread(config), mRegistry(registry), mThreads(threads), mpStartSemaphore(startSemaphore), mTCP(false)
{
    ZyKernelTrace::traceThreadStart(ZyKernelTrace::DSI_RECEIVER_THREAD);
}

CZyDSIReceiverBaseThread::~CZyDSIReceiverBaseThread()
{
    sGlobal.sendMessage("DSI RECV: CZyDSIReceiverBaseThread::~CZyDSIReceiverBaseThread()");
}

std::uint32_t CZyDSIReceiverBaseThread::getDeserializationErrorCount()
{
    return sDeserializationErrors.load();
}

// Default for receivers that do not forward. The result is an errno value, 0 for success, which
// handleConnectRequest() passes to the client as its error reply. CZyDSIRootReceiverThread
// replaces it with a real forward to the child process.
int CZyDSIReceiverBaseThread::establishMPConnection(int, _SZyDSIMessage const&, _SDSIConnectRequestInfo&)
{
    // Only the root process of a multi-process application forwards; a
    // peer cannot make this process end, so the request is refused.
    sConnect.sendError("DSI RECV: connect request to another process only allowed from root process");
    return EACCES;
}

// Entry for data that came over the channel, where header and body already lie together in
// mBuffer. The length is capped at what the buffer can hold: with a buffer of 4096 bytes, a
// message of 100 bytes is delivered as 100, while one of 5000 is delivered as 4096 and the stream
// has to fetch the rest. The sender's pid and tid go along for the peer check and for the stream.
void CZyDSIReceiverBaseThread::handleDataRequest(_SZyDSIMessage const& message, bool isResponse,
                                                 struct plat_msg_info const& info)
{
    unsigned int const received = info.msglen > 0 && static_cast<std::uint32_t>(info.msglen) < mBufferSize
                                      ? static_cast<unsigned int>(info.msglen)
                                      : mBufferSize;
    SDataSource const source = {SDataSource::CHANNEL, static_cast<int>(info.pid), static_cast<int>(info.tid), 0u};
    deliverData(message, isResponse, mBuffer, received, source);
}

// Entry for data whose header and body arrive separately, over TCP or IPC. It joins both into one
// buffer and then takes the same way through deliverData() as channel data does. A peer address
// matters for TCP alone; isFromPeer() does not look at it for IPC.
void CZyDSIReceiverBaseThread::handleDataMessage(_SZyDSIMessage const& message, bool isResponse,
                                                 unsigned char const* body, unsigned length, bool tcp,
                                                 std::uint32_t peerAddress)
{
    // The stream reads the whole message from one buffer.
    std::size_t const size = DSI::HEADER_SIZE + static_cast<std::size_t>(length);
    // A message that fits, up to exactly mBufferSize bytes, reuses the member buffer, and a larger
    // one gets a heap buffer of its own. The buffer is needed until deliverData() returns, so it
    // is released after that call and not earlier.
    std::uint8_t* const buffer = size <= mBufferSize ? mBuffer : new std::uint8_t[size];
    // The body is complete here, so the copied header is changed to say so: its length becomes
    // that of the body and the flag for more segments is cleared. With the flag left set, the
    // stream would expect further segments that are already part of this buffer. The caller's
    // header stays as it was.
    _SZyDSIMessage header = message;
    header.packetLength = length;
    header.flags &= ~DSI::FLAG_MORE_SEGMENTS;
    std::memcpy(buffer, &header, DSI::HEADER_SIZE);
    // An empty message may come with a null body, and memcpy must not be given a null pointer even
    // for zero bytes.
    if (length != 0u)
        std::memcpy(buffer + DSI::HEADER_SIZE, body, length);
    SDataSource const source = {tcp ? SDataSource::TCP : SDataSource::IPC, 0, 0, peerAddress};
    deliverData(header, isResponse, buffer, static_cast<unsigned>(size), source);
    if (buffer != mBuffer)
        delete[] buffer;
}

// Decides whether a message came over the same transport, and from the same partner, as the
// connection it names. A channel message needs a record that is neither TCP nor IPC and whose
// stored pid equals the sender's. For example, a record holding pid 200 accepts a channel message
// from 200 but not from 201, and a TCP record accepts none. Callers hold the lock of the table the
// record is in, since the record's socket is looked up here.
bool CZyDSIReceiverBaseThread::isFromPeer(SDataSource const& source, std::int32_t pid, bool tcp, bool ipc,
                                          ZyPrivate::CZyOrvexTCPSocket* socket) const
{
    switch (source.kind)
    {
    case SDataSource::CHANNEL:
        return !tcp && !ipc && pid == static_cast<std::int32_t>(source.pid);
    case SDataSource::TCP:
        // The connection's peer is the host the record's socket reaches.
        return tcp && socket != nullptr && mpCommunicationData->getSocket(socket).address == source.peerAddress;
    case SDataSource::IPC:
        return ipc;
    }
    return false;
}

// Shared end of all transports. It finds the connection by server and client id, checks that the
// sender is its peer, deserializes the body and sends the resulting event. A request goes from the
// relay proxy to the component in mExports; a response goes to the proxy in mImports. Messages
// that fail a check are traced and dropped, and nothing is returned to the caller, so answering
// the sender remains the caller's task.
void CZyDSIReceiverBaseThread::deliverData(_SZyDSIMessage const& message, bool isResponse, std::uint8_t* buffer,
                                           unsigned size, SDataSource const& source)
{
    tData& data = *mpCommunicationData;
    CZyProxyAddress proxy;
    CZyComponentAddress component;
    SZyDSIExportEntry const* exportRow = nullptr;
    SZyDSIImportEntry const* importRow = nullptr;
    ZyPrivate::CZyOrvexTCPSocket* socket = nullptr;
    int ipcDescriptor = -1;
    bool found = false;
    bool fromPeer = false;
    if (!isResponse)
    {
        // What is needed later is copied out while the lock is held. Once it is released, another
        // thread may erase the record or move it within the vector, so neither the reference nor
        // the index may be used after this block. Deserializing and sending then run without
        // holding up other users of the table.
        TZyAutoLock<CZyMutex> guard(data.mExportLock);
        int const i = tData::findExportDescription(data.mExports, message.serverID, message.clientID);
        if (i >= 0)
        {
            tExport const& record = data.mExports[static_cast<std::size_t>(i)];
            found = true;
            fromPeer = isFromPeer(source, record.spare1, record.tcp, record.ipc, record.socket);
            proxy = record.relayProxyAddress;
            component = record.componentAddress;
            socket = record.socket;
            ipcDescriptor = record.ipcDescriptor;
            exportRow = getExportDescription(component);
        }
    }
    else
    {
        // Responses are looked up in the import table under its own lock. The two locks are taken
        // in separate branches and are not held together here.
        TZyAutoLock<CZyMutex> guard(data.mImportLock);
        int const i = tData::findImportDescription(data.mImports, message.serverID, message.clientID);
        if (i >= 0)
        {
            tImport const& record = data.mImports[static_cast<std::size_t>(i)];
            found = true;
            fromPeer = isFromPeer(source, record.spare1, record.tcp, record.ipc, record.socket);
            proxy = record.proxyAddress;
            component = record.componentAddress;
            socket = record.socket;
            ipcDescriptor = record.ipcDescriptor;
            importRow = getImportDescription(component.getIndex());
        }
    }
    // Kind and update id are read straight from the raw message, because the trace and the choices
    // below need them before a stream exists.
    std::uint32_t const kind = wordAt(buffer, 44u);
    std::uint32_t const updateId = wordAt(buffer, 48u);
    sData.sendFormattedMessage(isResponse ? "DSI RECV: Received DataResponse %s 0x%08X (s:<%d.%d> c:<%d.%d>)"
                                          : "DSI RECV: Received DataRequest %s 0x%08X (s:<%d.%d> c:<%d.%d>)",
                               isResponse ? ZyServices::toString(static_cast<ZyServices::ResultType>(kind))
                                          : ZyServices::toString(static_cast<ZyServices::RequestType>(kind)),
                               updateId, hi(message.serverID), lo(message.serverID), hi(message.clientID),
                               lo(message.clientID));
    if (!found)
    {
        sData.sendFormattedError("DSI RECV: No connection with received clientID <%d.%d> and serverID <%d.%d> "
                                 "connected",
                                 hi(message.clientID), lo(message.clientID), hi(message.serverID),
                                 lo(message.serverID));
        return;
    }
    if (!fromPeer)
    {
        // Party ids are no secret: only the connected peer may use them.
        sData.sendFormattedError("DSI RECV: %s for s:<%d.%d> c:<%d.%d> from pid %d, not the connected peer, dropped",
                                 isResponse ? "DataResponse" : "DataRequest", hi(message.serverID),
                                 lo(message.serverID), hi(message.clientID), lo(message.clientID),
                                 static_cast<int>(source.pid));
        return;
    }
    // This kind of request is meant for the receiver itself and is not passed to a component. It
    // is handled after the peer check, so that only the connected client can change which party is
    // watched for its connection.
    if (!isResponse && kind == DSI::REQUEST_REGISTRY_CLIENT)
    {
        rearmClientDetach(message, buffer, size);
        return;
    }
    // A response needs a deserializer in each case, a request only when its kind is REQUEST. A
    // request of another kind is carried by the generic event below, so it is delivered even when
    // exportRow is null. That is why the later uses of exportRow allow for null, except where the
    // kind is REQUEST.
    bool const noDeserializer = isResponse ? (importRow == nullptr || importRow->responseDeserializer == nullptr)
                                           : (exportRow == nullptr || exportRow->requestDeserializer == nullptr);
    if (noDeserializer && (isResponse || kind == ZyServices::REQUEST))
    {
        ZY_ASSERT_MSG(false, "No deserialization function found!");
        return;
    }
    CZyDSIIStream stream(mpCommunicationData->mSubChannelID.load(), buffer, size, importRow, exportRow);
    stream.setCommunicationData(mpCommunicationData);
    if (source.kind == SDataSource::CHANNEL)
    {
        stream.setSender(source.pid, source.tid);
        stream.answerLastAtEnd();
    }
    else if (source.kind == SDataSource::TCP)
        stream.setTCPSocket(socket);
    else
        stream.setIPCDescriptor(ipcDescriptor);
    // run() does not check the protocol version of data messages, so it is checked here, before
    // any deserializer reads the body.
    if (stream.getHeader().majorVersion != DSI::PROTOCOL_MAJOR)
    {
        sData.sendError("DSI RECV: handleDataRequest: bad protocol version");
        return;
    }
    char const* const name =
        isResponse ? (importRow != nullptr ? importRow->effectiveName.getBuffer() : "")
                   : (exportRow != nullptr && exportRow->effectiveName != nullptr ? exportRow->effectiveName : "");
    unsigned short const self = CZyThread::currentContextID();
    if (!isResponse)
    {
        // For kind REQUEST the test above has already made sure that exportRow and its
        // deserializer exist, so both can be used without another check.
        CZyServiceRequestEvent* event = kind == ZyServices::REQUEST ? exportRow->requestDeserializer(stream)
                                                                    : new CZyServiceRequestEvent(stream, true);
        stream.sync();
        if (stream.errorOccured() || event == nullptr)
        {
            std::uint32_t const count = sDeserializationErrors.fetch_add(1u) + 1u;
            sData.sendFormattedError("During deserialization of ComponentEvent: proxyAddr %d %d, componentAddr: %d %d "
                                     "DSI connection: s:<%d.%d> c:<%d.%d>, ifName: %s errno: %s occured, cnt:%u",
                                     proxy.getIndex(), static_cast<int>(proxy.getContextID()), component.getIndex(),
                                     static_cast<int>(component.getContextID()), hi(message.serverID),
                                     lo(message.serverID), hi(message.clientID), lo(message.clientID), name,
                                     std::strerror(errno), count);
            // An event that is not sent still belongs to this method and has to be deleted here. A
            // deserializer that returned null ends here too, which is fine because deleting a null
            // pointer does nothing.
            delete event;
            return;
        }
        sData.sendFormattedMessage("DSI RECV: Sending %s to component CID:%d, TID:%d", event->getClassName(),
                                   component.getIndex(), static_cast<int>(component.getContextID()));
        // The event is fully addressed before send(), and this method does not touch it
        // afterwards. The source is the relay proxy of this one connection, so the component can
        // tell its clients apart.
        event->setTarget(component);
        event->setSource(proxy);
        event->setCreatorContextID(self);
        event->send();
        return;
    }
    CZyServiceResponseEvent* event = importRow->responseDeserializer(stream);
    stream.sync();
    if (stream.errorOccured())
    {
        std::uint32_t const result = event != nullptr ? event->getResultType() : 0u;
        // An error answer has nothing to read beyond its kind: it still goes.
        bool const errorKind = result == ZyServices::RESULT_INVALID || result == ZyServices::RESULT_DATA_INVALID ||
                               result == ZyServices::RESULT_REQUEST_ERROR;
        // A stream error does not always lose the response. If the event says
        // RESULT_REQUEST_ERROR, it is sent to the proxy although the stream failed, so the proxy
        // hears of the error. An event with a result outside these three kinds is counted, traced
        // and deleted. When the deserializer returned null, result is 0, but the null test comes
        // first and decides alone.
        if (event == nullptr || !errorKind)
        {
            std::uint32_t const count = sDeserializationErrors.fetch_add(1u) + 1u;
            sData.sendFormattedError("During deserialization of ProxyEvent: proxyAddr %d %d, componentAddr: %d %d,  "
                                     "DSI connection: s:<%d.%d> c:<%d.%d>, ifName: %s errno: %s occured, cnt:%u",
                                     proxy.getIndex(), static_cast<int>(proxy.getContextID()), component.getIndex(),
                                     static_cast<int>(component.getContextID()), hi(message.serverID),
                                     lo(message.serverID), hi(message.clientID), lo(message.clientID), name,
                                     std::strerror(errno), count);
            delete event;
            return;
        }
    }
    // Reached when the deserializer gave no event and the stream reported no error: the response
    // is dropped without being counted as a failure.
    if (event == nullptr)
        return;
    sData.sendFormattedMessage("DSI RECV: Sending %s to proxy ProxyID:%d, TID:%d", event->getClassName(),
                               proxy.getIndex(), static_cast<int>(proxy.getContextID()));
    event->setTarget(proxy);
    event->setCreatorContextID(self);
    event->send();
}

// Handles a client's request to connect over channels. After the checks it attaches to the
// client's master and sub channel, stores a record in mExports and replies with this process's own
// channels. The sender waits for its answer, so each way out replies exactly once, either with the
// answer or with an errno value.
void CZyDSIReceiverBaseThread::handleConnectRequest(_SZyDSIMessage const& message, struct plat_msg_info const& info,
                                                    int length)
{
    sConnect.sendFormattedMessage("DSI RECV: handleConnectRequest (s:<%d.%d> c:<%d.%d>)", hi(message.serverID),
                                  lo(message.serverID), hi(message.clientID), lo(message.clientID));
    if (message.majorVersion != DSI::PROTOCOL_MAJOR)
    {
        sConnect.sendError("DSI RECV: handleConnectRequest: bad protocol version");
        ZyChannelAccess::errorReply(mReceiveId, ENOSYS);
        return;
    }
    // Two lengths have to cover the connect information: the bytes that really arrived and the
    // length the header states. Without the first test the copy below could pick up bytes that an
    // earlier message left in mBuffer.
    if (length < static_cast<int>(DSI::HEADER_SIZE + sizeof(_SDSIConnectRequestInfo)) ||
        message.packetLength < sizeof(_SDSIConnectRequestInfo))
    {
        sConnect.sendError("DSI RECV: handleConnectRequest: short connect information");
        ZyChannelAccess::errorReply(mReceiveId, EINVAL);
        return;
    }
    _SDSIConnectRequestInfo client;
    std::memcpy(&client, mBuffer + DSI::HEADER_SIZE, sizeof client);
    // The channels to connect back to must be the sender's own, unless the
    // application's root forwards a client's request.
    bool const forwarded = isFromApplicationRoot(info.pid);
    if (!forwarded && (static_cast<pid_t>(client.pid) != info.pid || client.nd != info.nd))
    {
        sConnect.sendFormattedError("DSI RECV: connect request for channels of pid %d from pid %d refused",
                                    static_cast<int>(client.pid), static_cast<int>(info.pid));
        ZyChannelAccess::errorReply(mReceiveId, EPERM);
        return;
    }
    tData& data = *mpCommunicationData;
    _SDSIConnectRequestInfo answer;
    answer.masterChid = static_cast<std::uint32_t>(data.mMasterChannelID.load());
    answer.subChid = static_cast<std::uint32_t>(data.mSubChannelID.load());
    answer.pid = static_cast<std::uint32_t>(mProcessId);
    // This node as the client sees it.
    answer.nd = info.srcnd;

    // The lock is held from this lookup until the record is stored. If it were released in
    // between, two requests for the same server and client could both find nothing and both add a
    // record.
    TZyAutoLock<CZyMutex> guard(data.mExportLock);
    // A repeated request gets the same answer again, and no second attach, notification or record
    // is made for it.
    if (tData::findExportDescription(data.mExports, message.serverID, message.clientID) >= 0)
    {
        ZyChannelAccess::reply(mReceiveId, 0, &answer, sizeof answer);
        return;
    }
    tExport record;
    bool placeholder = false;
    int processIndex = mProcessIndex;
    switch (resolveConnect(message, record, placeholder, processIndex))
    {
    case CONNECT_UNKNOWN:
        ZyChannelAccess::errorReply(mReceiveId, EINVAL);
        return;
    case CONNECT_OTHER:
    {
        // A copy serves as both input and output: it carries the client's channels to the child
        // and, after a successful forward, holds the child's channels for the client. The original
        // in client stays unchanged.
        _SDSIConnectRequestInfo answered = client;
        int const error = establishMPConnection(processIndex, message, answered);
        // The child runs on this node: the client reaches it as it reaches this one.
        answered.nd = info.srcnd;
        if (error != 0)
            ZyChannelAccess::errorReply(mReceiveId, error);
        else
            ZyChannelAccess::reply(mReceiveId, 0, &answered, sizeof answered);
        return;
    }
    case CONNECT_HERE:
        break;
    }
    if (placeholder)
    {
        SZyDSIExportEntry const* const entry = getExportDescription(record.componentAddress);
        if (entry != nullptr)
            traceDSICommunication(*entry, true, message, client);
    }
    // From here the record becomes this client's own, also when it was copied from a placeholder.
    // The counter gives each connection a relay proxy index of its own: if it stands at 7, this
    // connection gets 7 and the next one 8. Requests name that address as their source, and
    // dropping the connection uses it to stop what the client started.
    record.clientID = message.clientID;
    record.relayProxyAddress =
        CZyProxyAddress(data.mSenderContextID.load(), static_cast<int>(data.mRelayProxyCounter.fetch_add(1u)));
    // Both start at -1, so a failure of either attach ends in the one refusal below.
    int master = -1;
    int sub = -1;
    if (!ZyChannelAccess::attachEx(master, static_cast<int>(client.masterChid), static_cast<int>(client.pid), client.nd,
                                   "dsi"))
    {
        sConnect.sendFormattedError("DSI RECV: attach masterChannel %x %x %x %x failed Err %d", lo(message.serverID),
                                    lo(message.clientID), static_cast<int>(client.pid), static_cast<int>(client.nd),
                                    errno);
    }
    else if (!ZyChannelAccess::attach(sub, static_cast<int>(client.subChid), static_cast<int>(client.pid), client.nd))
    {
        // errno is saved at once, because tracing or detaching may change it. The master
        // connection already exists at this point and has no record to own it yet, so it is
        // detached here or it would stay open.
        int const error = errno;
        sConnect.sendFormattedError(placeholder ? "DSI RECV: attach subChannel %x %x %x %x failed Err %d"
                                                : "DSI RECV: attach slaveChannel  %x %x %x %x failed Err %d",
                                    lo(message.serverID), lo(message.clientID), static_cast<int>(client.pid),
                                    static_cast<int>(client.nd), error);
        sConnect.sendFormattedMessage("DSI RECV: failed detach %d", master);
        plat_connect_detach(master);
        master = -1;
    }
    if (master < 0 || sub < 0)
    {
        // A client we cannot answer gets no record and no success.
        ZyChannelAccess::errorReply(mReceiveId, ENOENT);
        return;
    }
    record.masterConnection = master;
    record.subConnection = sub;
    // The pid stored here is what isFromPeer() and handleDisconnectRequest() later compare with
    // the sender. It comes from the connect information and not from the message: if root process
    // 100 forwards a request for client 200, the record holds 200, and data sent directly by the
    // client is accepted.
    record.spare1 = static_cast<std::int32_t>(client.pid);
    // The notification ids are written into the record, so this has to come before push_back(),
    // which stores a copy. Done the other way round, the stored record would lack the id by which
    // a detach pulse finds it.
    watchClient(record, "DSI RECV: setExtendedClientDetachNotification %x ");
    data.mExports.push_back(record);
    ZyChannelAccess::reply(mReceiveId, 0, &answer, sizeof answer);
}

// Common gate for both kinds of forwarded connect request. When it returns false the refusal has
// already been sent, so the caller must return without replying again.
bool CZyDSIReceiverBaseThread::acceptForwarded(_SZyDSIMessage const& message, struct plat_msg_info const& info,
                                               char const* transport, char const* badVersion)
{
    // Only the application's root forwards; it waits for an answer, so
    // every refusal is one.
    if (!isFromApplicationRoot(info.pid))
    {
        sConnect.sendFormattedError("DSI RECV: forwarded %s connect request from pid %d refused", transport,
                                    static_cast<int>(info.pid));
        ZyChannelAccess::errorReply(mReceiveId, EPERM);
        return false;
    }
    if (message.majorVersion != DSI::PROTOCOL_MAJOR)
    {
        sConnect.sendError(badVersion);
        ZyChannelAccess::errorReply(mReceiveId, ENOSYS);
        return false;
    }
    return true;
}

// Handles a TCP connect request that the application's root passes on over the channel. The answer
// is this process's TCP address and port. Malformed or unauthorised requests get an errno reply,
// whereas a connection that cannot be made gets a normal reply carrying the refusal, which the
// root can hand on like an address.
void CZyDSIReceiverBaseThread::handleConnectRequestFromTCP(_SZyDSIMessage const& message,
                                                           struct plat_msg_info const& info, int length)
{
    tData& data = *mpCommunicationData;
    if (!acceptForwarded(message, info, "TCP", "DSI RECV: handleConnectRequest: bad protocol version"))
        return;
    if (length < static_cast<int>(DSI::HEADER_SIZE + sizeof(STCPSocketInfo)) ||
        message.packetLength < sizeof(STCPSocketInfo))
    {
        sConnect.sendError("DSI RECV: handleConnectRequest: short connect information");
        ZyChannelAccess::errorReply(mReceiveId, EINVAL);
        return;
    }
    STCPSocketInfo client;
    std::memcpy(&client, mBuffer + DSI::HEADER_SIZE, sizeof client);
    STCPSocketInfo answer;
    // The answer starts out as the refusal, so each early reply below refuses unless a real
    // address has been filled in.
    DSI::buildTCPConnectRefusal(reinterpret_cast<unsigned char*>(&answer));
    // The port travels in a field wider than 16 bits, so values outside the TCP range are
    // possible: 1 and 65535 pass, while 0 and 65536 are refused.
    if (client.port == 0u || client.port > 65535u)
    {
        sConnect.sendFormattedError("DSI RECV TCP: connect request names port %u: not a port", client.port);
        ZyChannelAccess::reply(mReceiveId, 0, &answer, sizeof answer);
        return;
    }
    tExport record;
    bool placeholder = false;
    {
        TZyAutoLock<CZyMutex> guard(data.mExportLock);
        int const old = tData::findExportDescription(data.mExports, message.serverID, message.clientID);
        if (old >= 0)
        {
            // Connected already: the same answer again.
            tExport const& existing = data.mExports[static_cast<std::size_t>(old)];
            // Without a socket there is no address to give, and the answer remains the refusal.
            if (existing.socket != nullptr)
                answer = ownTCPAnswer(*existing.socket, data, ANSWER_LATER);
            ZyChannelAccess::reply(mReceiveId, 0, &answer, sizeof answer);
            return;
        }
        int processIndex = mProcessIndex;
        EConnectTarget const target = resolveConnect(message, record, placeholder, processIndex);
        if (target != CONNECT_HERE)
        {
            // Unknown: eight zero bytes; another process's: this receiver does not forward.
            int const error = target == CONNECT_OTHER ? establishMPTCPConnection(processIndex, message, client) : 0;
            if (error != 0)
                ZyChannelAccess::errorReply(mReceiveId, error);
            else
                ZyChannelAccess::reply(mReceiveId, 0, &answer, sizeof answer);
            return;
        }
        record.clientID = message.clientID;
        record.relayProxyAddress =
            CZyProxyAddress(data.mSenderContextID.load(), static_cast<int>(data.mRelayProxyCounter.fetch_add(1u)));
        record.tcp = true;
    }
    ZyPrivate::CZyOrvexTCPSocket* socket = nullptr;
    int error = 0;
    tData::sSocketKey const key = {client.address, client.port};
    bool const existed = data.addSocket(key, socket, error);
    if (!existed && error != 0 && error != EAGAIN)
    {
        sConnect.sendFormattedError("DSI RECV TCP: connect to Address %x %x failed", client.address, client.port);
        // A failed connect leaves no record that would later give the socket back, so it is given
        // back here.
        data.removeSocket(socket);
        ZyChannelAccess::reply(mReceiveId, 0, &answer, sizeof answer);
        return;
    }
    record.socket = socket;
    // Three cases have to be told apart. A new socket with EAGAIN is still connecting and is
    // pending. A socket that existed already is pending as long as isConnected() is false. A new
    // socket without error, or an existing one that is connected, can be used at once.
    bool const pending = (!existed && error == EAGAIN) || (existed && !socket->isConnected());
    if (pending && !existed)
        sConnect.sendFormattedWarning("DSI RECV TCP: connect to Address %x %x would block c:<%d.%d> s:<%d %d> ",
                                      client.address, client.port, hi(message.clientID), lo(message.clientID),
                                      hi(message.serverID), lo(message.serverID));
    sConnect.sendFormattedMessage("DSI RECV TCP: connect to Address %x %x succeeded (%d)", client.address, client.port,
                                  pending ? 0 : 1);
    {
        TZyAutoLock<CZyMutex> guard(data.mExportLock);
        watchClient(record, "DSI RECV TCP: setExtendedClientDetachNotification %x ");
        if (pending && !placeholder)
            sConnect.sendFormattedWarning("DSI RECV TCP: connect to Address %x %x is blocked block c:<%d.%d> s:<%d %d>",
                                          client.address, client.port, hi(message.clientID), lo(message.clientID),
                                          hi(message.serverID), lo(message.serverID));
        // deliverData() searches mExports, so only a connection that is up goes there. One that is
        // still connecting waits in mPendingExports, at most once for each server and client,
        // until handleTCPConnectRequestAfterConnect() makes an active record of it.
        if (!pending)
            data.mExports.push_back(record);
        else if (tData::findExportDescription(data.mPendingExports, record.serverID, record.clientID) < 0)
            data.mPendingExports.push_back(record);
    }
    answer = ownTCPAnswer(*socket, data, ANSWER_LATER);
    ZyChannelAccess::reply(mReceiveId, 0, &answer, sizeof answer);
}

// Handles an IPC connect request that the application's root passes on. It opens the client's IPC
// channel, stores the record and replies with one 32-bit word, this process's own IPC channel.
// Unlike a repeated channel or TCP request, a second request for the same server and client is
// refused, with EEXIST.
void CZyDSIReceiverBaseThread::handleConnectRequestFromIPC(_SZyDSIMessage const& message,
                                                           struct plat_msg_info const& info, int length)
{
    tData& data = *mpCommunicationData;
    if (!acceptForwarded(message, info, "IPC", "DSI IPC RECV: handleConnectRequest: bad protocol version"))
        return;
    SIPCChannelInfo client;
    // Subtracting the header size from a shorter length would wrap around to a huge unsigned
    // number, so that case becomes 0. The reader then gets the smaller of what arrived and what
    // the header states: with 12 body bytes received and 8 stated, it may read 8.
    unsigned const body = length > static_cast<int>(DSI::HEADER_SIZE)
                              ? static_cast<unsigned>(length) - static_cast<unsigned>(DSI::HEADER_SIZE)
                              : 0u;
    if (!DSI::readIPCConnectInfo(mBuffer + DSI::HEADER_SIZE, body < message.packetLength ? body : message.packetLength,
                                 client))
    {
        sConnect.sendError("DSI IPC RECV: handleConnectRequest: short connect information");
        ZyChannelAccess::errorReply(mReceiveId, EINVAL);
        return;
    }
    TZyAutoLock<CZyMutex> guard(data.mExportLock);
    if (tData::findExportDescription(data.mExports, message.serverID, message.clientID) >= 0)
    {
        sConnect.sendFormattedError("DSI RECV: handleIPCConnectRequest  failed <%d.%d> ", hi(message.serverID),
                                    lo(message.serverID));
        ZyChannelAccess::errorReply(mReceiveId, EEXIST);
        return;
    }
    tExport record;
    bool placeholder = false;
    int processIndex = mProcessIndex;
    EConnectTarget const target = resolveConnect(message, record, placeholder, processIndex);
    if (target != CONNECT_HERE)
    {
        int const error = target == CONNECT_OTHER ? establishMPIPCConnection(processIndex, message, client) : EINVAL;
        // No answer from another process is passed on along this path, so a result of 0 is turned
        // into EINVAL as well and the sender still learns that nothing was connected here.
        ZyChannelAccess::errorReply(mReceiveId, error != 0 ? error : EINVAL);
        return;
    }
    int const fd = OrvexIPC::dsi_ipc_open(static_cast<int>(client.ipcChannel), 1);
    if (fd < 0)
    {
        sConnect.sendFormattedError("DSI IPC RECV: open IPC channel %x %x %x  failed Err %d", lo(message.serverID),
                                    lo(message.clientID), static_cast<int>(client.ipcChannel), errno);
        ZyChannelAccess::errorReply(mReceiveId, ENOENT);
        return;
    }
    record.clientID = message.clientID;
    record.relayProxyAddress =
        CZyProxyAddress(data.mSenderContextID.load(), static_cast<int>(data.mRelayProxyCounter.fetch_add(1u)));
    record.ipc = true;
    // From here the record holds the descriptor, and deliverData() hands it to the stream when
    // data arrives for this connection.
    record.ipcDescriptor = fd;
    watchClient(record, "DSI RECV: setExtendedClientDetachNotification %x ");
    data.mExports.push_back(record);
    // The root tells the client; it needs this process's IPC channel.
    std::uint32_t const own = static_cast<std::uint32_t>(data.mIPCChannel.load());
    ZyChannelAccess::reply(mReceiveId, 0, &own, sizeof own);
}

// Takes over the export table that the application's root sends. A sender other than the root gets
// EPERM. A table that cannot be read is traced and dropped but is still answered with an empty
// success reply, so the root is released in either case and does not learn of the failure from the
// reply.
void CZyDSIReceiverBaseThread::handleExportTable(_SZyDSIMessage const& message, struct plat_msg_info const& info)
{
    (void)message;
    if (!isFromApplicationRoot(info.pid))
    {
        sTable.sendFormattedError("DSI RECV: export table from pid %d refused", static_cast<int>(info.pid));
        ZyChannelAccess::errorReply(mReceiveId, EPERM);
        return;
    }
    // The reply comes after reading: further segments follow on the sub channel.
    CZyDSIIStream stream(mpCommunicationData->mSubChannelID.load(), mBuffer, mBufferSize, nullptr, nullptr);
    stream.setCommunicationData(mpCommunicationData);
    stream.setSender(info.pid, info.tid);
    // The table is first read completely into a local vector and applied only afterwards. A table
    // that breaks off half way therefore changes nothing, and mExportLock is not held while
    // further segments are awaited.
    std::vector<ZyDSIExportTable::SEntry> received;
    bool const whole = ZyDSIExportTable::read(stream, received);
    stream.sync();
    if (!whole)
    {
        sTable.sendError("DSI RECV: export table unreadable, dropped");
        if (!ZyChannelAccess::reply(mReceiveId, 0, nullptr, 0))
            sTable.sendError("DSI RECV: reply InternalUse failed ");
        return;
    }
    sTable.sendFormattedMessage("DSI RECV: rec aExportTable.size() %d", static_cast<int>(received.size()));
    unsigned updated = 0u;
    {
        TZyAutoLock<CZyMutex> guard(mpCommunicationData->mExportLock);
        updated = ZyDSIExportTable::apply(*mpCommunicationData, received);
    }
    sTable.sendFormattedMessage("DSI RECV: export table: %u of %d entries taken", updated,
                                static_cast<int>(received.size()));
    if (!ZyChannelAccess::reply(mReceiveId, 0, nullptr, 0))
        sTable.sendError("DSI RECV: reply InternalUse failed ");
}

// Asks the name registry to report when the client goes away. The report comes back as a pulse
// carrying the notification id, by which handleClientDetachNotification() finds the record. The
// registry hands back two values for cancelling, and a value of 0 means there is nothing to clear.
// The record is filled in place, so call this before a copy is stored in a table.
void CZyDSIReceiverBaseThread::watchClient(tExport& record, char const* trace)
{
    tData& data = *mpCommunicationData;
    record.clientDetachNotificationID = data.getNextNotificationID();
    std::uint32_t second = 0u;
    record.clientDetachResult = static_cast<std::int32_t>(sNameregistry.setExtendedClientDetachNotification(
        record.clientID, data.mMasterChannelID.load(), data.mSubChannelID.load(), record.clientDetachNotificationID,
        &second));
    record.clientDetachSecondWord = second;
    sConnect.sendFormattedMessage(trace, record.clientDetachNotificationID);
}

// Handles a client's message that names the party under which the registry knows it, and moves the
// detach notification to that party. The record keeps its original clientID, so messages from this
// client are still matched as before. Only the party being watched changes.
void CZyDSIReceiverBaseThread::rearmClientDetach(_SZyDSIMessage const& message, std::uint8_t const* buffer,
                                                 unsigned size)
{
    unsigned const at = DSI::HEADER_SIZE + DSI::EVENT_INFO_SIZE;
    // The party takes eight bytes behind the header and the event information, low half first. A
    // message ending at byte at + 7 is one byte too short and is dropped; one of at + 8 bytes is
    // just long enough.
    if (size < at + 8u)
    {
        sData.sendFormattedError("DSI RECV: registry party of c:<%d.%d> in %u bytes, dropped", hi(message.clientID),
                                 lo(message.clientID), size);
        return;
    }
    SPartyID party;
    party.low = wordAt(buffer, at);
    party.high = wordAt(buffer, at + 4u);
    // A null party names nobody to watch, so the notification that is already set stays in force.
    if (party.low == 0u && party.high == 0u)
        return;
    tData& data = *mpCommunicationData;
    TZyAutoLock<CZyMutex> guard(data.mExportLock);
    int const i = tData::findExportDescription(data.mExports, message.serverID, message.clientID);
    if (i < 0)
        return;
    tExport& record = data.mExports[static_cast<std::size_t>(i)];
    // One notification a connection: a second re-arm replaces the first.
    if (record.clientDetachResult != 0)
        sNameregistry.clearNotification(static_cast<std::uint32_t>(record.clientDetachResult));
    if (record.clientDetachSecondWord != 0u)
        sNameregistry.clearNotification(record.clientDetachSecondWord);
    std::uint32_t second = 0u;
    // The new registration reuses the record's notification id. A later pulse therefore still
    // leads to this record, and nothing else that refers to the id has to change.
    record.clientDetachResult = static_cast<std::int32_t>(sNameregistry.setExtendedClientDetachNotification(
        party, data.mMasterChannelID.load(), data.mSubChannelID.load(), record.clientDetachNotificationID, &second));
    record.clientDetachSecondWord = second;
    sConnect.sendFormattedMessage("DSI RECV: c:<%d.%d> is <%d.%d> at the registry now: detach notification %x",
                                  hi(message.clientID), lo(message.clientID), hi(party), lo(party),
                                  record.clientDetachNotificationID);
}

// Finds out who serves the requested server id. A placeholder, which is a record without a client,
// wins over the list of export entries. For an unknown server or one in another process the record
// is left untouched, and in the latter case processIndex names that process. Callers hold
// mExportLock, because both tables are read here and the caller acts on the result.
CZyDSIReceiverBaseThread::EConnectTarget CZyDSIReceiverBaseThread::resolveConnect(_SZyDSIMessage const& message,
                                                                                  tExport& record, bool& placeholder,
                                                                                  int& processIndex) const
{
    tData const& data = *mpCommunicationData;
    placeholder = false;
    processIndex = mProcessIndex;
    int const copy = tData::findExportDescription(data.mExports, message.serverID, DSI::NULL_PARTY);
    if (copy >= 0)
    {
        // The placeholder is copied and stays in the table, so the next client of the same server
        // finds it again. The caller has to set clientID in the copy, or the new record would look
        // like a second placeholder.
        record = data.mExports[static_cast<std::size_t>(copy)];
        placeholder = true;
        return CONNECT_HERE;
    }
    int const entry = findExportEntryOf(message.serverID);
    if (entry < 0)
    {
        sConnect.sendFormattedError("DSI RECV: handleConnectRequest unknown serverID  <%d.%d> ", hi(message.serverID),
                                    lo(message.serverID));
        return CONNECT_UNKNOWN;
    }
    CZyComponentAddress const address = data.mExportEntries[static_cast<std::size_t>(entry)].componentAddress;
    processIndex = processIndexOf(address);
    if (processIndex != mProcessIndex)
    {
        sConnect.sendMessage("DSI RECV: establishMPConnection");
        return CONNECT_OTHER;
    }
    sConnect.sendMessage("DSI RECV: start new service");
    record.serverID = message.serverID;
    record.componentAddress = address;
    return CONNECT_HERE;
}

void CZyDSIReceiverBaseThread::setApplicationBlock(CZyProcessContextBlock const* block)
{
    sApplicationBlock.store(block);
}

// True only for the pid that the application's block lists for its root, and only in a process
// that is not the root itself. For example, with root index 0 and root pid 410, process 2 accepts
// 410 and rejects 411, while process 0 rejects both. Without a block, or for a pid of 0 or less,
// the answer is false.
bool CZyDSIReceiverBaseThread::isFromApplicationRoot(int pid)
{
    CZyProcessContextBlock const* const block = sApplicationBlock.load();
    if (block == nullptr || pid <= 0)
        return false;
    int const root = block->getRootIndex();
    SZyProcessInfo const* const record = block->getProcessInfo(root);
    return root != block->getProcessIndex() && record != nullptr && record->pid == pid;
}

// Maps a component to its process through the thread it runs on. Where the table cannot tell, the
// result is this process's own index, so the component is treated as local: with 5 threads
// configured, thread 7 is out of range and counts as local. The same holds when this process has
// no index, which is a negative mProcessIndex.
int CZyDSIReceiverBaseThread::processIndexOf(CZyComponentAddress const& address) const
{
    unsigned short const thread = address.getContextID();
    if (mThreads.threads == nullptr || thread >= mThreads.count || mProcessIndex < 0)
        return mProcessIndex;
    return static_cast<int>(mThreads.threads[thread].processIndex);
}

// Compares only the low half of the id, so <3.17> and <9.17> lead to the same entry. The null
// party is sorted out first, since its low half could otherwise match an entry. The first match
// wins, and -1 means there is none. Callers reach this through resolveConnect() with mExportLock
// held.
int CZyDSIReceiverBaseThread::findExportEntryOf(SPartyID const& server) const
{
    if (DSI::isNull(server))
        return -1;
    std::vector<tData::sExportEntry> const& entries = mpCommunicationData->mExportEntries;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].serverID.low == server.low)
            return static_cast<int>(i);
    return -1;
}

// Default for receivers that cannot forward TCP requests. Depending on the caller, the non-zero
// result becomes an error reply or leaves the prepared refusal in place as the answer.
int CZyDSIReceiverBaseThread::establishMPTCPConnection(int, _SZyDSIMessage const&, STCPSocketInfo&)
{
    sConnect.sendError("DSI RECV: TCP connect request to another process only allowed from TCP thread");
    return EACCES;
}

int CZyDSIReceiverBaseThread::establishMPIPCConnection(int, _SZyDSIMessage const&, SIPCChannelInfo&)
{
    sConnect.sendError("DSI RECV: IPC connect request to another process only allowed from IPC thread");
    return EACCES;
}

// Handles a connect request read from a TCP connection. It returns true when tcp holds the answer
// to send now, either an address or the refusal. It returns false when the connection back to the
// client is still being set up; the answer then follows from
// handleTCPConnectRequestAfterConnect(). Errors also return true, because a refusal is an answer
// as well.
bool CZyDSIReceiverBaseThread::handleTCPConnectRequest(_SZyDSIMessage const& message, unsigned char const* body,
                                                       unsigned length, STCPSocketInfo& tcp, tConnection& connection)
{
    tData& data = *mpCommunicationData;
    // A request this server cannot take is refused at once (8 zero bytes),
    // so the client does not wait for an answer that never comes.
    DSI::buildTCPConnectRefusal(reinterpret_cast<unsigned char*>(&tcp));
    if (message.majorVersion != DSI::PROTOCOL_MAJOR)
    {
        sConnect.sendError("DSI RECV: handleConnectRequest: bad protocol version");
        return true;
    }
    if (length < sizeof(STCPSocketInfo) || body == nullptr)
    {
        sConnect.sendError("DSI RECV: handleConnectRequest: short connect information");
        return true;
    }
    STCPSocketInfo named;
    std::memcpy(&named, body, sizeof named);
    // The connection back goes to the host that asked, at the port it
    // names, never to an address the request names.
    std::uint32_t const peer = connection.getPeerEndpoint().getAddress();
    if (named.address != peer)
        sConnect.sendFormattedWarning("DSI RECV TCP: connect request from %x names %x: connecting back to the peer",
                                      peer, named.address);
    if (named.port == 0u || named.port > 65535u)
    {
        sConnect.sendFormattedError("DSI RECV TCP: connect request names port %u: not a port", named.port);
        return true;
    }
    // Everything below uses this pair and not the one in the message: the address of the actual
    // peer with the port it named. It is also the key by which the socket is shared, so several
    // connections to one host and port use the same socket.
    STCPSocketInfo const client = {peer, named.port};

    tExport record;
    bool placeholder = false;
    {
        TZyAutoLock<CZyMutex> guard(data.mExportLock);
        int const old = tData::findExportDescription(data.mExports, message.serverID, message.clientID);
        if (old >= 0)
        {
            // Unlike the channel handlers, which answer a repeated request from the existing
            // record, this one removes the old record and connects anew. A copy is needed because
            // the record's notifications and socket are released before the erase, while its
            // values are used throughout.
            tExport const existing = data.mExports[static_cast<std::size_t>(old)];
            ZySyslog::logMsg(
                0, ZySyslog::INFO, "DSI BASE: handleTCPConnectRequest : remove existing export for <%d.%d> for <%d.%d>",
                hi(existing.clientID), lo(existing.clientID), hi(existing.serverID), lo(existing.serverID));
            sConnect.sendFormattedError(
                "DSI BASE: handleTCPConnectRequest : remove existing export for <%d.%d> for <%d.%d>",
                hi(existing.clientID), lo(existing.clientID), hi(existing.serverID), lo(existing.serverID));
            if (existing.clientDetachResult != 0)
                sNameregistry.clearNotification(static_cast<std::uint32_t>(existing.clientDetachResult));
            if (existing.clientDetachSecondWord != 0u)
                sNameregistry.clearNotification(existing.clientDetachSecondWord);
            if (existing.tcp)
                data.removeSocket(existing.socket);
            data.mExports.erase(data.mExports.begin() + old);
        }
        int processIndex = mProcessIndex;
        EConnectTarget const target = resolveConnect(message, record, placeholder, processIndex);
        if (target == CONNECT_UNKNOWN)
            return true;
        if (target == CONNECT_OTHER)
        {
            // The lock is released while another process is asked, so this wait does not block
            // other users of the tables. It has to be taken again before returning, because the
            // guard unlocks it once more at the end of the scope. Nothing found in the tables
            // earlier is used after the call.
            data.mExportLock.unlock();
            // The child connects back to the peer the root accepted.
            _SZyDSIMessage forwarded = message;
            forwarded.cmd = _SZyDSIMessage::ConnectRequestFromTCP;
            // The answer goes out holding the peer and its port, which the child needs for
            // connecting back, and comes back holding the child's address. It is copied to tcp
            // only on success; otherwise tcp keeps the refusal set at the start.
            STCPSocketInfo answer = client;
            bool const forwardedOk = establishMPTCPConnection(processIndex, forwarded, answer) == 0;
            data.mExportLock.lock();
            // The client is answered either way: the child's address, or the refusal.
            if (forwardedOk)
                tcp = answer;
            return true;
        }
        record.clientID = message.clientID;
        record.relayProxyAddress =
            CZyProxyAddress(data.mSenderContextID.load(), static_cast<int>(data.mRelayProxyCounter.fetch_add(1u)));
        record.tcp = true;
        // The client is watched before the connection back is attempted, without the record being
        // in a table yet. For that reason the failure branch below has to clear the notifications
        // itself.
        watchClient(record, "DSI RECV TCP: setExtendedClientDetachNotification %x ");
    }
    ZyPrivate::CZyOrvexTCPSocket* socket = nullptr;
    int error = 0;
    tData::sSocketKey const key = {client.address, client.port};
    bool const existed = data.addSocket(key, socket, error);
    if (!existed && error != 0 && error != EAGAIN)
    {
        sConnect.sendFormattedError("DSI RECV TCP: connect to Address %x %x failed c:<%d.%d> s:<%d %d>", client.address,
                                    client.port, hi(message.clientID), lo(message.clientID), hi(message.serverID),
                                    lo(message.serverID));
        data.removeSocket(socket);
        if (placeholder)
            ZySyslog::logMsg(0, static_cast<ZySyslog::Severity>(2),
                             "DSI RECV TCP: connect to Address %x %x failed c:<%d.%d> s:<%d %d> : %d", client.address,
                             client.port, hi(message.clientID), lo(message.clientID), hi(message.serverID),
                             lo(message.serverID), error);
        // A client we cannot answer holds no registration either.
        if (record.clientDetachResult != 0)
            sNameregistry.clearNotification(static_cast<std::uint32_t>(record.clientDetachResult));
        if (record.clientDetachSecondWord != 0u)
            sNameregistry.clearNotification(record.clientDetachSecondWord);
        return true;
    }
    record.socket = socket;
    // Pending means either a new socket whose connect has not finished or a shared one that is not
    // up yet, the same rule as for forwarded requests.
    bool const pending = (!existed && error == EAGAIN) || (existed && !socket->isConnected());
    {
        TZyAutoLock<CZyMutex> guard(data.mExportLock);
        if (pending)
        {
            if (!existed)
                sConnect.sendFormattedWarning("DSI RECV TCP: connect to Address %x %x would block c:<%d.%d> s:<%d %d> "
                                              "%d",
                                              client.address, client.port, hi(message.clientID), lo(message.clientID),
                                              hi(message.serverID), lo(message.serverID), connection.getDescriptor());
            if (placeholder)
                sConnect.sendFormattedWarning("DSI RECV TCP: connect to Address %x %x WOULD BLOCK c:<%d.%d> s:<%d %d> "
                                              "%d",
                                              client.address, client.port, hi(message.clientID), lo(message.clientID),
                                              hi(message.serverID), lo(message.serverID), connection.getDescriptor());
            else
                sConnect.sendFormattedWarning("DSI RECV TCP: connect to Address %x %d is blocked c:<%d.%d> s:<%d %d> "
                                              "%d",
                                              client.address, static_cast<int>(client.port), hi(message.clientID),
                                              lo(message.clientID), hi(message.serverID), lo(message.serverID),
                                              connection.getDescriptor());
            // The later answer is sent on the connection the request came in on. The record keeps
            // a plain pointer to it, so the connection object has to live for as long as the
            // record may still be used for answering.
            record.answerSocket = &connection;
            // If the same server and client are already waiting, no second record is stored. The
            // socket obtained for this request is then given back, since no record would do so
            // later.
            if (tData::findExportDescription(data.mPendingExports, record.serverID, record.clientID) < 0)
                data.mPendingExports.push_back(record);
            else
                data.removeSocket(socket);
            // A placeholder's client learns the address it will be reached from.
            if (placeholder)
                tcp = ownTCPAnswer(*socket, data, ANSWER_PLACEHOLDER);
            return false;
        }
        sConnect.sendFormattedMessage("DSI RECV TCP: connect to Address %x %d succeeded (did exist:%d) c:<%d.%d> s:<%d "
                                      "%d>",
                                      client.address, static_cast<int>(client.port), existed ? 1 : 0,
                                      hi(message.clientID), lo(message.clientID), hi(message.serverID),
                                      lo(message.serverID));
        data.mExports.push_back(record);
    }
    tcp = ownTCPAnswer(*socket, data, placeholder ? ANSWER_LATER : ANSWER_NEW_SERVICE);
    return true;
}

// Builds the address and port under which the client can reach this process. The address is the
// local end of the connection to that client, so it suits the network the client is on. If the
// socket has none, or reports 0, mOwnIPAddress is used instead. The port is mOwnTCPPort in each
// case and not the local port of this socket. The path argument changes nothing but the trace
// texts.
STCPSocketInfo CZyDSIReceiverBaseThread::ownTCPAnswer(ZyPrivate::CZyOrvexTCPSocket& socket, tData& data,
                                                      EAnswerPath path)
{
    ZyPrivate::CZyIPv4Address local;
    int port = 0;
    std::uint32_t address = 0u;
    bool const placeholder = path == ANSWER_PLACEHOLDER;
    if (socket.getLocalAddress(local, port))
    {
        address = local.getHostOrder();
        if (placeholder)
            sConnect.sendFormattedMessage("DSI RECV: second connect :%x", address);
        else if (path == ANSWER_NEW_SERVICE)
            sConnect.sendFormattedMessage("DSI RECV: third connect :%x", address);
    }
    else
    {
        sConnect.sendError(placeholder ? "DSI RECV: second connect :getHostByteOrder failed"
                                       : "DSI RECV: third connect :getLocalAddress failed");
    }
    if (address == 0u)
    {
        // A socket still connecting has no local address yet.
        sConnect.sendError(placeholder ? "DSI RECV: first/second connect : take my IP address "
                                       : "DSI RECV: third connect :take IP addresss");
        address = data.mOwnIPAddress.load();
    }
    STCPSocketInfo answer;
    DSI::buildTCPConnectAnswer(reinterpret_cast<unsigned char*>(&answer), address, data.mOwnTCPPort.load());
    return answer;
}

// Completes a connection that was pending: the record becomes active in mExports and the client
// gets the answer it was still owed. The instance taken here is released at the end, so a return
// added in between would have to release it too.
void CZyDSIReceiverBaseThread::handleTCPConnectRequestAfterConnect(tExport const& pending,
                                                                   ZyPrivate::CZyOrvexTCPSocket& socket)
{
    tData& data = *CZyDSICommunicationData::getInstance();
    sConnect.sendFormattedMessage("DSI RECV: setExtendedClientDetachNotification %x ",
                                  pending.clientDetachNotificationID);
    tExport record = pending;
    record.socket = &socket;
    record.tcp = true;
    {
        TZyAutoLock<CZyMutex> guard(data.mExportLock);
        // The record is stored before the answer is sent. Once the client has its answer it may
        // send data at once, and deliverData() would drop that data if the record were not there
        // yet.
        data.mExports.push_back(record);
    }
    STCPSocketInfo const answer = ownTCPAnswer(socket, data, ANSWER_LATER);
    if (record.answerSocket == nullptr)
        sConnect.sendError("DSI RECV: could not answwer : no device");
    else
    {
        // The send must neither block the thread nor end the process: MSG_DONTWAIT returns at once
        // if the socket buffer is full, and MSG_NOSIGNAL turns a closed connection into an error
        // instead of a SIGPIPE. An interrupted call is repeated. Other failures are only traced,
        // and the record stays in the table.
        long n;
        do
            n = ::send(record.answerSocket->getDescriptor(), &answer, sizeof answer, MSG_NOSIGNAL | MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n < 1)
            sConnect.sendFormattedError("DSI RECV: write_some failed %d", errno);
    }
    ZyPrivate::CZyIPv4Address peer;
    int port = 0;
    socket.getPeerAddress(peer, port);
    sConnect.sendFormattedMessage("DSI RECV TCP: connect to Address %x %d succeeded (after connect) c:<%d.%d> s:<%d "
                                  "%d>",
                                  peer.getHostOrder(), port, hi(record.clientID), lo(record.clientID),
                                  hi(record.serverID), lo(record.serverID));
    CZyDSICommunicationData::releaseInstance();
}

// Ends a TCP client's connection on its request. An unknown pair of ids is ignored, and a request
// from a host other than the connected one is traced and dropped, leaving the record as it was.
void CZyDSIReceiverBaseThread::handleTCPDisconnectRequest(_SZyDSIMessage const& message, std::uint32_t peerAddress)
{
    tData& data = *mpCommunicationData;
    if (isRegistryClient(message.clientID))
        ZySyslog::logMsg(0, ZySyslog::INFO,
                         "DSI BASE: handleTCPDisconnectRequest removing client <%d.%d> for service <%d.%d>",
                         hi(message.clientID), lo(message.clientID), hi(message.serverID), lo(message.serverID));
    TZyAutoLock<CZyMutex> guard(data.mExportLock);
    int const i = tData::findExportDescription(data.mExports, message.serverID, message.clientID);
    if (i < 0)
        return;
    tExport const record = data.mExports[static_cast<std::size_t>(i)];
    SDataSource const source = {SDataSource::TCP, 0, 0, peerAddress};
    if (!isFromPeer(source, record.spare1, record.tcp, record.ipc, record.socket))
    {
        sDisconnect.sendFormattedError("DSI RECV: DisconnectRequest over TCP for c:<%d.%d> from another host, dropped",
                                       hi(message.clientID), lo(message.clientID));
        return;
    }
    // The order matters: the peer check above needs the socket, so the socket is given back only
    // after it, and the record is erased last. Since the lock is held throughout, the index found
    // above still points to the same record.
    dropExport(record);
    data.removeSocket(record.socket);
    data.mExports.erase(data.mExports.begin() + i);
}

// Handles a connect request that came over an IPC channel. The client's channel is opened only
// after the checks, so a refused request is traced here but not answered. If the server lives in
// another process, the request is forwarded and no record is made in this one.
void CZyDSIReceiverBaseThread::handleIPCConnectRequest(_SZyDSIMessage const& message, unsigned char const* body,
                                                       unsigned length)
{
    tData& data = *mpCommunicationData;
    sConnect.sendFormattedMessage("DSI IPC RECV: handleConnectRequest (s:<%d.%d> c:<%d.%d>)", hi(message.serverID),
                                  lo(message.serverID), hi(message.clientID), lo(message.clientID));
    if (message.majorVersion != DSI::PROTOCOL_MAJOR)
    {
        sConnect.sendError("DSI IPC RECV: handleConnectRequest: bad protocol version");
        return;
    }
    SIPCChannelInfo client;
    if (!DSI::readIPCConnectInfo(body, length, client))
    {
        sConnect.sendError("DSI IPC RECV: handleConnectRequest: short connect information");
        return;
    }
    TZyAutoLock<CZyMutex> guard(data.mExportLock);
    if (tData::findExportDescription(data.mExports, message.serverID, message.clientID) >= 0)
    {
        sConnect.sendFormattedError("DSI RECV: handleIPCConnectRequest  failed <%d.%d> ", hi(message.serverID),
                                    lo(message.serverID));
        return;
    }
    tExport record;
    bool placeholder = false;
    int processIndex = mProcessIndex;
    EConnectTarget const target = resolveConnect(message, record, placeholder, processIndex);
    if (target == CONNECT_UNKNOWN)
        return;
    if (target == CONNECT_OTHER)
    {
        // The forward waits for another process, so the lock is given up during it. It is taken
        // again because the guard releases it when the method returns.
        data.mExportLock.unlock();
        forwardIPCConnectRequest(processIndex, message, client);
        data.mExportLock.lock();
        return;
    }
    int const fd = OrvexIPC::dsi_ipc_open(static_cast<int>(client.ipcChannel), 1);
    if (fd < 0)
    {
        sConnect.sendFormattedError("DSI IPC RECV: open IPC channel %x %x %x  failed Err %d", lo(message.serverID),
                                    lo(message.clientID), static_cast<int>(client.ipcChannel), errno);
        return;
    }
    if (placeholder)
        sConnect.sendFormattedError("DSI IPC RECV: open IPC channel %x %x %x  succeeded  fd %d", lo(message.serverID),
                                    lo(message.clientID), static_cast<int>(client.ipcChannel), fd);
    record.clientID = message.clientID;
    record.relayProxyAddress =
        CZyProxyAddress(data.mSenderContextID.load(), static_cast<int>(data.mRelayProxyCounter.fetch_add(1u)));
    record.ipc = true;
    record.ipcDescriptor = fd;
    watchClient(record, "DSI RECV: setExtendedClientDetachNotification %x ");
    // The record is stored before the answer is written, so data that the client sends right after
    // reading the answer already finds its connection. If the write fails, the failure is traced
    // and the record stays.
    data.mExports.push_back(record);
    std::uint8_t answer[DSI::IPC_CONNECT_MAX_SIZE];
    unsigned const size =
        DSI::buildIPCConnectAnswer(answer, message, static_cast<std::uint32_t>(data.mIPCChannel.load()), true);
    sConnect.sendMessage("send ");
    if (OrvexIPC::dsi_ipc_write(fd, answer, static_cast<int>(size), -1) == static_cast<int>(size))
        sConnect.sendFormattedMessage("DSI RECV IPC: handleIPCConnectRequest send ConnectRequestResponse succeeded "
                                      "<%d.%d> %d ",
                                      hi(message.serverID), lo(message.serverID), fd);
    else
        sConnect.sendFormattedError("DSI RECV: handleIPCConnectRequest send ConnectRequestResponse failed <%d.%d> %d ",
                                    hi(message.serverID), lo(message.serverID), errno);
}

// Passes an IPC connect request to the process that owns the server and tells the client that
// process's channel. The client's channel is opened first, so a client that could not be answered
// does not cause a forward. The caller has to release mExportLock before the call. A failed
// forward leaves the client without an answer.
void CZyDSIReceiverBaseThread::forwardIPCConnectRequest(int processIndex, _SZyDSIMessage const& message,
                                                        SIPCChannelInfo const& client)
{
    int const fd = OrvexIPC::dsi_ipc_open(static_cast<int>(client.ipcChannel), 1);
    if (fd < 0)
    {
        sConnect.sendFormattedError("DSI IPC RECV: open IPC channel %x %x %x  failed Err %d", lo(message.serverID),
                                    lo(message.clientID), static_cast<int>(client.ipcChannel), errno);
        return;
    }
    _SZyDSIMessage forwarded = message;
    forwarded.cmd = _SZyDSIMessage::ConnectRequestFromIPC;
    SIPCChannelInfo answer = client;
    if (establishMPIPCConnection(processIndex, forwarded, answer) == 0)
    {
        // The client learns the child's channel and talks to it from now on.
        std::uint8_t reply[DSI::IPC_CONNECT_MAX_SIZE];
        unsigned const size = DSI::buildIPCConnectAnswer(reply, message, answer.ipcChannel, true);
        if (OrvexIPC::dsi_ipc_write(fd, reply, static_cast<int>(size), -1) != static_cast<int>(size))
            sConnect.sendFormattedError("DSI RECV: handleIPCConnectRequest send ConnectRequestResponse failed <%d.%d> "
                                        "%d ",
                                        hi(message.serverID), lo(message.serverID), errno);
    }
    // The descriptor served only for this one answer. It is closed whether the forward succeeded
    // or not, since no record in this process keeps it.
    OrvexIPC::dsi_ipc_close(fd);
}

// Handles the server's answer to this process's own IPC connect request. The waiting import is
// looked up in mWaitReadyImports, and its data goes with the server's channel information to the
// sender thread as an event. The tables are not changed here; an answer that matches no waiting
// import is traced with the sizes of the three lists and ignored.
void CZyDSIReceiverBaseThread::handleIPCConnectRequestResponse(_SZyDSIMessage const& message, unsigned char const* body,
                                                               unsigned length)
{
    tData& data = *mpCommunicationData;
    if (message.majorVersion != DSI::PROTOCOL_MAJOR)
    {
        sConnect.sendError("DSI RECV: handleIPCConnectRequestResponse: bad protocol version");
        return;
    }
    SIPCChannelInfo server;
    if (!DSI::readIPCConnectInfo(body, length, server))
    {
        sConnect.sendError("DSI RECV: handleIPCConnectRequestResponse: bad size");
        return;
    }
    TZyAutoLock<CZyMutex> guard(data.mImportLock);
    int const i = tData::findImportDescription(data.mWaitReadyImports, message.serverID, message.clientID);
    if (i < 0)
    {
        sConnect.sendFormattedError("DSI RECV: handleIPCConnectRequestResponse: unknown service s:<%d.%d> c:<%d.%d> "
                                    "%d %d %d",
                                    hi(message.serverID), lo(message.serverID), hi(message.clientID),
                                    lo(message.clientID), static_cast<int>(data.mWaitReadyImports.size()),
                                    static_cast<int>(data.mWaitImports.size()), static_cast<int>(data.mImports.size()));
        return;
    }
    (new CZyDSISendEvent(data.mWaitReadyImports[static_cast<std::size_t>(i)], _SZyDSIMessage::ConnectRequestResponse,
                         server))
        ->send(data.mSenderContextID.load());
}

// Releases what a record holds outside the table: it stops the client's requests at the component,
// detaches both connections and clears both registry notifications. The record itself is not
// erased. The caller does that afterwards and holds mExportLock throughout. Callers pass a copy,
// so the values remain usable after the erase.
void CZyDSIReceiverBaseThread::dropExport(tExport const& record)
{
    sendStopAll(record.componentAddress, record.relayProxyAddress);
    plat_connect_detach(record.masterConnection);
    plat_connect_detach(record.subConnection);
    if (record.clientDetachResult != 0)
        sNameregistry.clearNotification(static_cast<std::uint32_t>(record.clientDetachResult));
    if (record.clientDetachSecondWord != 0u)
        sNameregistry.clearNotification(record.clientDetachSecondWord);
}

// Ends a channel client's connection, provided the request comes from the pid stored when it
// connected. The method does not reply: run() answers the sender afterwards with success, also
// when the request was dropped or no connection was found.
void CZyDSIReceiverBaseThread::handleDisconnectRequest(_SZyDSIMessage const& message, struct plat_msg_info const& info)
{
    tData& data = *mpCommunicationData;
    TZyAutoLock<CZyMutex> guard(data.mExportLock);
    sDisconnect.sendFormattedMessage("DSI RECV: handleDisConnectRequest (s:<%d.%d> c:<%d.%d>)", hi(message.serverID),
                                     lo(message.serverID), hi(message.clientID), lo(message.clientID));
    int const i = tData::findExportDescription(data.mExports, message.serverID, message.clientID);
    if (i < 0)
        return;
    tExport const record = data.mExports[static_cast<std::size_t>(i)];
    if (record.spare1 != static_cast<std::int32_t>(info.pid))
    {
        sDisconnect.sendFormattedError("DSI RECV: DisconnectRequest from pid %d for a client of pid %d, dropped",
                                       static_cast<int>(info.pid), static_cast<int>(record.spare1));
        return;
    }
    SZyDSIExportEntry const* const row = getExportDescription(record.componentAddress);
    dropExport(record);
    sDisconnect.sendFormattedMessage("DSI BASE: handleDisconnectRequest  detach %d %d %s\n", record.masterConnection,
                                     record.subConnection,
                                     row != nullptr && row->effectiveName != nullptr ? row->effectiveName : "not_set");
    data.mExports.erase(data.mExports.begin() + i);
}

// Cleans up after clients that the registry reports as gone. The steps match dropExport(), except
// that the notifications are left alone. An id without a record, for instance after an orderly
// disconnect, finds nothing and has no effect.
void CZyDSIReceiverBaseThread::handleClientDetachNotification(std::uint32_t notificationId)
{
    sPulse.sendFormattedMessage("DSI RECV: [P]handleClientDetachNotification() id of client = %d ",
                                static_cast<int>(notificationId));
    tData& data = *mpCommunicationData;
    TZyAutoLock<CZyMutex> guard(data.mExportLock);
    // The search starts afresh after each erase, because erasing shifts the records behind it.
    // With matches at 2 and 4, erasing 2 moves the other one to 3, where the new search finds it;
    // the old index would be wrong.
    for (int i = data.findClientExportDescription(notificationId); i >= 0;
         i = data.findClientExportDescription(notificationId))
    {
        tExport const record = data.mExports[static_cast<std::size_t>(i)];
        if (isRegistryClient(record.clientID))
        {
            ZySyslog::logMsg(0, ZySyslog::INFO,
                             "DSI BASE: handleClientDetachNotification removing client <%d.%d> for service <%d.%d>",
                             hi(record.clientID), lo(record.clientID), hi(record.serverID), lo(record.serverID));
        }
        // The registry's notification has fired: it is not cleared again.
        sendStopAll(record.componentAddress, record.relayProxyAddress);
        plat_connect_detach(record.masterConnection);
        plat_connect_detach(record.subConnection);
        sPulse.sendFormattedMessage("DSI BASE: handleClientDetachNotification  detach %d %d c:<%d.%d>\n",
                                    record.masterConnection, record.subConnection, hi(record.clientID),
                                    lo(record.clientID));
        data.mExports.erase(data.mExports.begin() + i);
    }
}

// ---- channel receiver ----

CZyDSIReceiverThread::CZyDSIReceiverThread(ZySystemConfig::SZyThreadConfig const& threads, std::int32_t masterChannel,
                                           std::int32_t subChannel, CZyComponentRegistry const& registry,
                                           CZyBinarySemaphore* startSemaphore,
                                           ZyApplication::SZyDSIConfig const& config, bool tcpInUse)
    : CZyDSIReceiverBaseThread(threads, registry, startSemaphore, config), mRegistered(false), mStop(true),
      mMasterChannel(-1)
{
    unsigned short const self = CZyThread::currentContextID();
    // The reference combines the thread's context id in the low 16 bits with all ones in the high
    // 16 bits: context 5 gives 0xFFFF0005.
    CZyComponentReferenceSingleton::setComponentReference(static_cast<std::uint32_t>(self) | 0xFFFF0000u);
    sGlobal.sendFormattedMessage("DSI RECV: CZyDSIReceiverThread::CZyDSIReceiverThread() context: %d",
                                 static_cast<int>(self));
    tData& data = *mpCommunicationData;
    data.mUseTCP = tcpInUse;
    // A channel of -1 means that none was passed in, and the id already held in the shared data
    // stays. ownChannel() returns the same value when the process block has no entry for this
    // process.
    if (masterChannel != -1)
        data.mMasterChannelID = masterChannel;
    if (subChannel != -1)
        data.mSubChannelID = subChannel;
    data.mChannelReceiverContextID = self;
    // The thread keeps its own copy of the master channel, taken after a passed channel has been
    // stored. run() receives on this copy, and stop() sends its Quit to it.
    mMasterChannel = data.mMasterChannelID.load();
    fillExportTable();
    mStop = false;
}

CZyDSIReceiverThread::~CZyDSIReceiverThread()
{
    sGlobal.sendMessage("DSI RECV: CZyDSIReceiverThread::~CZyDSIReceiverThread()");
}

// The receive loop. It waits for the start semaphore if there is one, then handles one pulse or
// message after another until Quit arrives or the channel is gone. A receive result below 0 is an
// error, 0 is a pulse that needs no reply, and a value above 0 identifies a message whose sender
// waits until it is answered. A new command therefore has to reply on each of its paths.
void CZyDSIReceiverThread::run()
{
    if (mpStartSemaphore != nullptr)
        mpStartSemaphore->lock();
    bool failing = false;
    while (!mStop.load())
    {
        sRun.sendMessage("DSI RECV: MsgReceive() enter");
        struct plat_msg_info info;
        std::memset(&info, 0, sizeof info);
        // The thread given the last message runs first if it waits here.
        CZySpinSeat::handOver();
        int const rcvid =
            ZyChannelAccess::receiveMessageOrPulse(mMasterChannel, mBuffer, static_cast<int>(mBufferSize), -1, &info);
        // The connect and export table handlers answer through this member instead of a parameter.
        // It is set back to -1 after each handled message, so that an id already used for a reply
        // does not linger.
        mReceiveId = rcvid;
        sRun.sendMessage("DSI RECV: MsgReceive() leave");
        if (rcvid < 0)
        {
            int const error = errno;
            // A signal only interrupted the wait, so the loop simply receives again. If the
            // channel itself no longer exists, waiting again could not succeed, and the thread
            // ends instead.
            if (error == EINTR)
                continue;
            if (error == ESRCH || error == EBADF)
            {
                sRun.sendError("DSI RECV: receive channel is gone, receiver ends");
                break;
            }
            // One trace per run of failures, and a pause instead of a busy loop.
            if (!failing)
                sRun.sendFormattedError("DSI RECV: error receiving from receive allocation channel (%d)", error);
            failing = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        failing = false;
        if (rcvid == 0)
        {
            std::int8_t code = 0;
            // For a pulse, mBuffer holds the platform's pulse structure and not a DSI header: the
            // code is the byte at offset 4 and the value the word at offset 8. The code is read as
            // a signed byte, so negative codes, which the platform uses for its own pulses, stay
            // negative and end in the default branch of handlePulse().
            std::memcpy(&code, mBuffer + 4, 1);
            handlePulse(code, wordAt(mBuffer, 8u));
            continue;
        }
        _SZyDSIMessage header;
        // The buffer still holds bytes of earlier messages. The header is cleared and filled with
        // no more than was received, so a short message cannot take on old contents before it is
        // refused below.
        std::memset(static_cast<void*>(&header), 0, sizeof header);
        int const length = info.msglen > 0 ? info.msglen : 0;
        std::memcpy(static_cast<void*>(&header), mBuffer,
                    length < static_cast<int>(DSI::HEADER_SIZE) ? static_cast<std::size_t>(length) : DSI::HEADER_SIZE);
        if (length < static_cast<int>(DSI::HEADER_SIZE))
        {
            sRun.sendError("DSI RECV: message shorter than its header");
            ZyChannelAccess::errorReply(rcvid, EINVAL);
            continue;
        }
        switch (header.cmd)
        {
        case _SZyDSIMessage::Quit:
            if (info.pid != static_cast<pid_t>(mProcessId))
            {
                // Only the own process stops its receiver.
                sRun.sendFormattedError("DSI RECV: Quit from pid %d refused", static_cast<int>(info.pid));
                ZyChannelAccess::errorReply(rcvid, EPERM);
                break;
            }
            sRun.sendMessage("DSI RECV: SZyDSIMessage::Quit received");
            mStop = true;
            // The reply has to come before the channel is destroyed, since the id of the waiting
            // sender belongs to that channel. stop() is waiting for this reply.
            if (!ZyChannelAccess::reply(rcvid, 0, nullptr, 0))
                sRun.sendError("DSI RECV: reply Quit failed ");
            plat_channel_destroy(mMasterChannel);
            break;
        case _SZyDSIMessage::DataRequest:
        case _SZyDSIMessage::DataResponse:
        {
            bool const isResponse = header.cmd == _SZyDSIMessage::DataResponse;
            // A message of one segment goes to its thread before its sender
            // is answered, so waking a sender that sleeps does not hold the
            // event up; further segments come only after the answer.
            bool const whole = (header.flags & DSI::FLAG_MORE_SEGMENTS) == 0u;
            auto const answer = [&]
            {
                if (!ZyChannelAccess::reply(rcvid, 0, nullptr, 0))
                    sRun.sendError(isResponse ? "DSI RECV: reply DataResponse failed "
                                              : "DSI RECV: reply DataRequest failed ");
            };
            if (!whole)
                answer();
            // Delivery reports nothing back, so the sender gets a success reply even if the
            // message was dropped, for example for an unknown connection.
            handleDataRequest(header, isResponse, info);
            if (whole)
                answer();
            break;
        }
        case _SZyDSIMessage::ConnectRequest:
            sRun.sendMessage("DSI RECV: SZyDSIMessage::ConnectRequest received");
            handleConnectRequest(header, info, length);
            break;
        case _SZyDSIMessage::InternalUse:
            sRun.sendMessage("DSI RECV: SZyDSIMessage::InternalUse received");
            handleExportTable(header, info);
            break;
        case _SZyDSIMessage::ConnectRequestFromTCP:
            sRun.sendMessage("DSI RECV: SZyDSIMessage::ConnectRequest received");
            handleConnectRequestFromTCP(header, info, length);
            break;
        case _SZyDSIMessage::ConnectRequestFromIPC:
            sRun.sendMessage("DSI RECV: SZyDSIMessage::ConnectRequestFromIPC received");
            handleConnectRequestFromIPC(header, info, length);
            break;
        case _SZyDSIMessage::DisconnectRequest:
            sRun.sendMessage("DSI RECV: SZyDSIMessage::DisconnectRequest received");
            handleDisconnectRequest(header, info);
            if (!ZyChannelAccess::reply(rcvid, 0, nullptr, 0))
                sRun.sendError("DSI RECV: reply DisconnectRequest failed ");
            break;
        default:
            sRun.sendError("DSI RECV: unrecognized command received on receive allocation channel");
            ZyChannelAccess::errorReply(rcvid, ENOSYS);
            break;
        }
        mReceiveId = -1;
    }
}

// Ends the receiver from another thread. It destroys the sub channel, lets a receiver that has not
// started yet pass its semaphore, and sends Quit to the master channel. The send waits for the
// reply from run(), so the receiver thread must not call this itself: it could not receive its own
// message. The Quit is accepted because it comes from the process's own pid.
void CZyDSIReceiverThread::stop()
{
    tData& data = *mpCommunicationData;
    // Exchanging the id for -1 in one atomic step means that only one caller gets the real value,
    // so the channel is destroyed once even if stop() is called again.
    int const sub = data.mSubChannelID.exchange(-1);
    if (sub >= 0)
        plat_channel_destroy(sub);
    // A receiver still waiting for its start is let go, so it sees the Quit.
    if (mpStartSemaphore != nullptr)
        mpStartSemaphore->unlock();
    int coid = -1;
    if (ZyChannelAccess::attach(coid, mMasterChannel, mProcessId, PLAT_ND_LOCAL_NODE))
    {
        _SZyDSIMessage quit;
        quit.cmd = _SZyDSIMessage::Quit;
        quit.majorVersion = static_cast<std::uint16_t>(DSI::PROTOCOL_MAJOR);
        ZyChannelAccess::send(coid, &quit, sizeof quit, nullptr, 0);
        plat_connect_detach(coid);
    }
}

// Sorts the registry's pulses by their code. A client going away concerns mExports and is handled
// right here. Servers appearing or disappearing, and the registry coming back, are passed to the
// sender thread as events, so the receiver can go straight back to receiving. The value is the
// notification id given when the notification was set up.
void CZyDSIReceiverThread::handlePulse(int code, std::uint32_t value)
{
    switch (code)
    {
    case CZyNameregistry::PULSE_SERVER_DISCONNECT:
        sPulse.sendFormattedMessage("handleServerDisconnectNotification %x ", value);
        handleServerDisconnectNotification(value);
        break;
    case CZyNameregistry::PULSE_SERVER_AVAILABLE:
        sPulse.sendFormattedMessage("handleServerAvailableNotification %x ", value);
        handleServerAvailableNotification(value);
        break;
    case CZyNameregistry::PULSE_CLIENT_DETACH:
        sPulse.sendFormattedMessage("handleClientDetachNotification %x ", value);
        handleClientDetachNotification(value);
        break;
    case CZyNameregistry::PULSE_REGISTRY_BACK:
        (new CZyDSISendEvent(0, CZyDSISendEvent::PULSE_REGISTRY_BACK))
            ->send(mpCommunicationData->mSenderContextID.load());
        break;
    default:
        sPulse.sendFormattedError("DSI RECV: handlePulse: Pulse code %hu not handled",
                                  static_cast<unsigned short>(code));
        break;
    }
}

void CZyDSIReceiverThread::handleServerAvailableNotification(std::uint32_t id)
{
    sPulse.sendFormattedMessage("DSI RECV: [P]handleServerAvailableNotification(): componentID = %d",
                                static_cast<int>(id));
    (new CZyDSISendEvent(static_cast<std::int32_t>(id), CZyDSISendEvent::PULSE_SERVER_AVAILABLE))
        ->send(mpCommunicationData->mSenderContextID.load());
}

void CZyDSIReceiverThread::handleServerDisconnectNotification(std::uint32_t id)
{
    sPulse.sendFormattedMessage("DSI RECV: [P]handleServerDisconnectNotification() id of server = %d ",
                                static_cast<int>(id));
    (new CZyDSISendEvent(static_cast<std::int32_t>(id), CZyDSISendEvent::PULSE_SERVER_DISCONNECT))
        ->send(mpCommunicationData->mSenderContextID.load());
}

// Does nothing unless mRegistered is set. The entries are withdrawn from last to first; the loop
// tests i before lowering it, so the unsigned index stops at 0 without wrapping, and an empty list
// is skipped. The derived classes call this from their destructors.
void CZyDSIReceiverThread::unRegisterExportComponents()
{
    if (!mRegistered)
        return;
    tData& data = *mpCommunicationData;
    TZyAutoLock<CZyMutex> guard(data.mExportLock);
    for (std::size_t i = data.mExportEntries.size(); i-- > 0;)
        sNameregistry.unregisterComponent(data.mExportEntries[i]);
}

// ---- single-process receiver ----

CZyDSISingleReceiverThread::CZyDSISingleReceiverThread(ZySystemConfig::SZyThreadConfig const& threads,
                                                       std::int32_t masterChannel, std::int32_t subChannel,
                                                       CZyComponentRegistry const& registry,
                                                       CZyBinarySemaphore* startSemaphore,
                                                       ZyApplication::SZyDSIConfig const& config, bool tcpInUse)
    : CZyDSIReceiverThread(threads, masterChannel, subChannel, registry, startSemaphore, config, tcpInUse)
{
    // Runs after the base constructor, which has stored the channel ids and called
    // fillExportTable() by then.
    registerExportComponents();
}

CZyDSISingleReceiverThread::~CZyDSISingleReceiverThread()
{
    unRegisterExportComponents();
}

// ---- root receiver ----

namespace
{
// Picks this process's master or sub channel from the application's block, or -1 if the block has
// no entry for it. It is a free function because its result is needed for the base constructor,
// before members of the derived class exist.
std::int32_t ownChannel(CZyProcessContextBlock const& block, bool master)
{
    SZyProcessInfo const* const own = block.getProcessInfo(block.getProcessIndex());
    if (own == nullptr)
        return -1;
    return master ? own->masterChannel : own->subChannel;
}
} // namespace

// The base class is constructed first, so the channels are taken from the block parameter and not
// from mBlock, which is not yet bound then. Unlike the single-process receiver, this constructor
// does not register the export components.
CZyDSIRootReceiverThread::CZyDSIRootReceiverThread(ZySystemConfig::SZyThreadConfig const& threads,
                                                   CZyProcessContextBlock& block, CZyComponentRegistry const& registry,
                                                   CZyBinarySemaphore* startSemaphore,
                                                   ZyApplication::SZyDSIConfig const& config, bool tcpInUse)
    : CZyDSIReceiverThread(threads, ownChannel(block, true), ownChannel(block, false), registry, startSemaphore, config,
                           tcpInUse),
      mBlock(block), mForwarder(CZyDSIChildForwarder::of(block))
{
}

CZyDSIRootReceiverThread::~CZyDSIRootReceiverThread()
{
    unRegisterExportComponents();
}

// Forwards a connect request to the child process at processIndex and waits for its answer. That
// answer goes into a separate structure and replaces info only on success, so after an error the
// caller still has the client's own data. The errno value is returned unchanged, and
// handleConnectRequest() sends it to the client.
int CZyDSIRootReceiverThread::establishMPConnection(int processIndex, _SZyDSIMessage const& message,
                                                    _SDSIConnectRequestInfo& info)
{
    _SDSIConnectRequestInfo answer = info;
    int const error =
        mForwarder.forward(processIndex, message, &info, sizeof info, &answer, sizeof answer, sRootForward);
    if (error == 0)
        info = answer;
    return error;
}
