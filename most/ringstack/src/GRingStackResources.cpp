// The stand-in's resource operations: each is one command frame to the
// chip, answered later by a frame that completes it through the listener.
#include <most_ringstack/GRingStack.hpp>

#include <tapclient/ZyTraceScope.hpp>

namespace
{
// Lays a socket out as the chip frames carry it: kind, data type, direction and bandwidth in one
// byte each, then the 16-bit label and last the handle. Both create requests, destroy and
// configure share this layout, so a changed order here changes all of them.
inic::Bytes socketParams(SGNsSocket const& s)
{
    inic::Bytes p{tZyUInt8(s.kind), tZyUInt8(s.dataType), tZyUInt8(s.direction), s.bandwidth};
    inic::put16(p, s.label);
    p.push_back(s.handle);
    return p;
}
} // namespace

// Returns 1 when the frame went out and an answer is owed to the listener, and 3 when nothing is
// pending, because there is no listener or the write failed. After a 3 the listener is not called
// for this request.
tZyUInt32 CGRingStack::resource(tZyUInt8 op, inic::Bytes const& params, IGNsStatusListener* listener,
                                SGNsSocket* socket)
{
    inic::ResourceFrame r;
    // The tag ties the later answer to its request. It moves on even if the write then fails, so a
    // refused request uses one up.
    r.tag = ++mTag;
    r.op = op;
    r.data = params;
    if (!listener || writeFrame(inic::encode(r, false)) != 0)
        return 3;
    // Entered only after a successful write, so a refused request leaves no entry behind. Listener
    // and socket are kept as plain pointers: both must stay at their address until the answer has
    // come or onJobEnd has dropped the entry.
    mResources[r.tag] = Resource{op, listener, socket, 0};
    return 1;
}

void CGRingStack::onResourceAnswer(inic::ResourceFrame const& r)
{
    auto it = mResources.find(r.tag);
    // A late answer after the job ended finds none.
    if (it == mResources.end() || it->second.op != r.op)
        return;
    // Copied and erased before the listener runs, because a callback may start another operation
    // or end its job, and both change mResources.
    Resource res = it->second;
    mResources.erase(it);
    if (r.status == 0 && res.socket && r.data.size() >= 3 &&
        (r.op == inic::RES_CREATE_SOCKET || r.op == inic::RES_CREATE_PARTITION))
    {
        // A create answer holds the handle, a 16-bit label and then one byte per channel. 01 0100
        // 00010203 gives handle 1, label 0x0100 and channels 0 to 3; 03 FFFF has just the three
        // bytes needed and leaves the channel list empty.
        res.socket->handle = r.data[0];
        res.socket->label = inic::get16(r.data.data() + 1);
        res.socket->channels.assign(r.data.begin() + 3, r.data.end());
    }
    // A destroyed socket's handle is free again (a placeholder of the
    // partitioner is then taken for the next MLB socket's room).
    if (r.status == 0 && res.socket && r.op == inic::RES_DESTROY_SOCKET)
        res.socket->handle = 0xFF;
    // Called after the socket is updated, so the listener already finds the new handle and label
    // there. Failures are reported too, with the socket unchanged.
    answer(r.op, res.listener, r.status, r.data);
}

void CGRingStack::answer(tZyUInt32 op, IGNsStatusListener* listener, tZyUInt32 status, inic::Bytes const& info)
{
    CZyByteStream stream(info.data(), tZyUInt32(info.size()));
    switch (op)
    {
    case inic::RES_CREATE_SOCKET:
    case inic::RES_CREATE_PARTITION:
    case inic::RES_DESTROY_SOCKET:
    case inic::RES_CONFIGURE_SOCKET:
        listener->onNsSocketStatus(status, stream);
        break;
    case inic::RES_CONNECT:
    case inic::RES_DISCONNECT:
        // The connection ID is the first answer byte; an answer without data reports 0xFF instead.
        listener->onNsConnectStatus(status, stream, info.empty() ? tZyUInt8(0xFF) : info[0]);
        break;
    case inic::RES_OPEN_PORT:
        listener->onNsPortStatus(status);
        break;
    case inic::RES_SET_BOUNDARY:
        listener->onNsBoundaryStatus(status);
        break;
    case inic::RES_SET_MUTE_MODE:
        listener->onNsMuteModeStatus(status);
        break;
    case inic::RES_MUTE:
        listener->onNsMuteConnectionStatus(status);
        break;
    case inic::RES_DEMUTE:
        listener->onNsDeMuteConnectionStatus(status);
        break;
    case inic::RES_REMOTE_GET_SOURCE:
        listener->onNsGetSourceStatus(status);
        break;
    case inic::RES_DEALLOCATE:
        listener->onNsDeallocateChannelsStatus(status, stream);
        break;
    default:
        break;
    }
}

// Forgets what is still pending for this listener, so a late answer neither calls it nor writes
// through its socket pointer. Nothing is sent to the chip, which may still carry the operation
// out.
void CGRingStack::onJobEnd(IGNsStatusListener* listener)
{
    for (auto it = mResources.begin(); it != mResources.end();)
        it = it->second.listener == listener ? mResources.erase(it) : std::next(it);
}

tZyUInt32 CGRingStack::remoteGetSource(tZyUInt16 label, IGNsStatusListener* listener)
{
    inic::Bytes p;
    inic::put16(p, label);
    return resource(inic::RES_REMOTE_GET_SOURCE, p, listener);
}

tZyUInt32 CGRingStack::muteConnection(tZyUInt8 connectionID, IGNsStatusListener* listener)
{
    return resource(inic::RES_MUTE, {connectionID}, listener);
}

tZyUInt32 CGRingStack::demuteConnection(tZyUInt8 connectionID, IGNsStatusListener* listener)
{
    return resource(inic::RES_DEMUTE, {connectionID}, listener);
}

tZyUInt32 CGRingStack::openPort(IGNsStatusListener* listener)
{
    return resource(inic::RES_OPEN_PORT, {}, listener);
}

tZyUInt32 CGRingStack::setBoundary(tZyUInt8 boundary, IGNsStatusListener* listener)
{
    return resource(inic::RES_SET_BOUNDARY, {boundary}, listener);
}

tZyUInt32 CGRingStack::setMuteMode(tZyUInt8 mode, IGNsStatusListener* listener)
{
    return resource(inic::RES_SET_MUTE_MODE, {mode}, listener);
}

tZyUInt32 CGRingStack::createPartitionSocket(SGNsSocket& socket, IGNsStatusListener* listener)
{
    return resource(inic::RES_CREATE_PARTITION, socketParams(socket), listener, &socket);
}

tZyUInt32 CGRingStack::createSocket(SGNsSocket& socket, tZyUInt32, IGNsStatusListener* listener)
{
    return resource(inic::RES_CREATE_SOCKET, socketParams(socket), listener, &socket);
}

// Hands over the socket so that a successful answer can reset its handle; its label and channels
// stay as they were.
tZyUInt32 CGRingStack::destroySocket(SGNsSocket& socket, tZyUInt32, IGNsStatusListener* listener)
{
    return resource(inic::RES_DESTROY_SOCKET, socketParams(socket), listener, &socket);
}

// Passes no socket: the answer is only reported and changes nothing in the caller's object.
tZyUInt32 CGRingStack::configureSocket(SGNsSocket& socket, tZyUInt32, IGNsStatusListener* listener)
{
    return resource(inic::RES_CONFIGURE_SOCKET, socketParams(socket), listener);
}

// Sends the two handles as they are now, so the create answers of both sockets must have arrived
// first. The sockets themselves are not remembered.
tZyUInt32 CGRingStack::connectSockets(tZyUInt8 connectionID, SGNsSocket& input, SGNsSocket& output,
                                      IGNsStatusListener* listener)
{
    return resource(inic::RES_CONNECT, {connectionID, input.handle, output.handle}, listener);
}

tZyUInt32 CGRingStack::disconnectSockets(tZyUInt8 connectionID, SGNsSocket& input, SGNsSocket& output,
                                         IGNsStatusListener* listener)
{
    return resource(inic::RES_DISCONNECT, {connectionID, input.handle, output.handle}, listener);
}

tZyUInt32 CGRingStack::deallocateChannels(tZyUInt16 label, IGNsStatusListener* listener)
{
    inic::Bytes p;
    inic::put16(p, label);
    return resource(inic::RES_DEALLOCATE, p, listener);
}
