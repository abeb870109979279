/*
 * Keeps the table of resources, their sockets, ports, names and optional partitioner, and turns
 * requests on them into jobs for an executor. A table file fills the lists through loadLine. A
 * request then looks up its resource by id, checks and stores the channel bytes, and queues a job
 * that refers to that resource; a trigger follows, and runJobs drives the executor. Socket state
 * is shared by requests, jobs and queries, with 0xFF marking a handle or channel that is not
 * assigned. Resources must therefore outlive the jobs that refer to them.
 */
#include <most/GNalResJobs.hpp>
#include <most/GNalTypes.hpp>

#include <corekit/ZyAssert.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace
{
// Each trace point pairs the same module string with one method name. The macro is undefined after
// the list so that it stays local to this block.
#define RES_POINT(var, point) CZyTraceScopeDef var("sys_most_resource_CGNalResManager", point)
RES_POINT(sSearchRelated, "searchRelatedResource");
RES_POINT(sGetResourceID, "getResourceID");
RES_POINT(sGetResHandle, "getResHandle");
RES_POINT(sGetResId, "getResId");
RES_POINT(sResourceConfig, "requestResourceConfig");
RES_POINT(sCancelAll, "cancelAllJobs");
RES_POINT(sCreatePacket, "addCreatePacketJobs");
RES_POINT(sPacketBandwidth, "getPacketBandwidth");
RES_POINT(sSourceHandle, "getSourceHandle");
RES_POINT(sGetSource, "addGetSourceJob");
RES_POINT(sGetSink, "addGetSinkJob");
RES_POINT(sRelease, "addReleaseResourceJob");
RES_POINT(sReleaseSink, "addReleaseSinkJob");
RES_POINT(sCleanup, "cleanupSockets");
RES_POINT(sTable, "loadResourceTable");
#undef RES_POINT

// Handed to a source or sink init job in place of nullptr when the request's channel bytes were
// refused.
char const* const kIllegal = "Illegal job data";

// Copies request channel bytes into a socket's list; false when they do not fit it.
bool takeChannels(CGNalResSocket* s, tZyUInt32 n, tZyUInt8 const* b, bool exact, tZyUInt8 bandwidth)
{
    // A resource without a socket of the wanted kind, or a request without channels, counts as
    // accepted and changes nothing.
    if (!s || n == 0)
        return true;
    // A list may be shorter than the socket's list, but with exact set its length must equal the
    // bandwidth. With bandwidth 4, three bytes pass for a MOST socket and fail for a channel list.
    if (n > s->getListSize() || (exact && n != bandwidth))
        return false;
    // Once a first channel is known, a request may only repeat it. A socket starting at 0x10
    // refuses a list starting at 0x20, while one still at 0xFF takes any start.
    if (s->getFirstByte() != 0xFF && s->getFirstByte() != b[0])
        return false;
    // The old list is replaced whole, then padded to full length with 0xFF, so no earlier channel
    // survives in the tail. With list size 4, the bytes 01 02 become 01 02 FF FF.
    s->ns.channels.assign(b, b + n);
    if (n < s->getListSize())
        s->ns.channels.resize(s->getListSize(), 0xFF);
    return true;
}

// The input wins when both ends have the wanted kind. The null returned when neither has it is a
// valid argument for takeChannels.
CGNalResSocket* firstOfKind(CGNalResource& r, tZyUInt32 kind)
{
    if (r.getInput() && r.getInput()->getKind() == kind)
        return r.getInput();
    if (r.getOutput() && r.getOutput()->getKind() == kind)
        return r.getOutput();
    return nullptr;
}

// Offers the same bytes to the resource's MOST socket and to its channel list socket. On success
// the channels are already stored, so callers can go on to read them from the socket.
bool checkChannels(CGNalResource& r, tZyUInt32 n, tZyUInt8 const* b)
{
    return takeChannels(firstOfKind(r, SGNsSocket::KIND_MOST), n, b, false, r.getBandwidth()) &&
           takeChannels(firstOfKind(r, SGNsSocket::KIND_CHANNEL_LIST), n, b, true, r.getBandwidth());
}
} // namespace

// ---- sockets, resources, partitioner

CGNalResSocket::CGNalResSocket(tZyUInt32 kind, tZyUInt32 dataType, tZyUInt32 direction, tZyUInt8 bandwidth,
                               tZyUInt8 listSize, tZyUInt8 interface)
    : mListSize(listSize ? listSize : 1), mInterface(interface)
{
    ns.kind = kind;
    ns.dataType = dataType;
    ns.direction = direction;
    ns.bandwidth = bandwidth;
    // reset() sizes the channel list from mListSize, which the initialiser list has already set.
    // Since a size of 0 is raised to 1 there, the list has at least one entry from the start.
    reset();
}

// Returns the socket to its unassigned state. Kind, data type, direction and bandwidth stay as
// configured, so the socket can be allocated again later.
void CGNalResSocket::reset()
{
    ns.handle = 0xFF;
    ns.label = 0xFFFF;
    ns.channels.assign(mListSize, 0xFF);
}

CGNalResource::CGNalResource(tZyUInt32 id, tZyUInt8 bandwidth) : mBandwidth(bandwidth), mID(id) {}

// The resource owns its sockets and its text buffer. The partitioner and the related resource are
// only referred to and are not deleted here.
CGNalResource::~CGNalResource()
{
    for (CGNalResSocket* s : mSockets)
        delete s;
    delete[] mText;
}

// The buffer is allocated on first use and then reused, so the pointer belongs to the resource and
// dies with it. Callers must not free it. Id 5 with bandwidth 4 gives {'5', bw=4}.
char const* CGNalResource::getText()
{
    if (!mText)
        mText = new char[50];
    snprintf(mText, 50, "{'%d', bw=%d}", int(mID), int(mBandwidth));
    return mText;
}

// Each partition socket covers one channel address and 4 units of bandwidth, which is why the
// sub-job methods count in steps of four.
void CGNalResPartitioner::addSocket(tZyUInt8 channel, tZyUInt8 interface)
{
    SPartSocket p;
    p.channel = channel;
    p.interface = interface;
    p.ns.kind = SGNsSocket::KIND_MLB;
    p.ns.bandwidth = 4;
    p.ns.channels.assign(1, channel);
    mSockets.push_back(p);
}

// Makes room for an MLB socket by adding destroy sub-jobs for partition sockets on the same
// interface that currently hold a handle. Other socket kinds need no room and add nothing.
void CGNalResPartitioner::addSubJobsToAllocateSocket(CGNalResJob& job, CGNalResSocket& socket)
{
    if (socket.getKind() != SGNsSocket::KIND_MLB)
        return;
    // Rounds the bandwidth up to whole partition sockets of 4: bandwidth 6 gives (6 + 3) / 4 = 2,
    // and bandwidth 0 gives none.
    unsigned int n = (socket.ns.bandwidth + 3u) / 4u;
    // Entries are taken in the order they were added, and n falls only when one qualifies. If
    // fewer qualify than needed, just those get a sub-job.
    for (SPartSocket& p : mSockets)
        if (n && p.interface == socket.getInterface() && p.ns.handle != 0xFF)
        {
            CZyTraceScope(sTable).sendFormattedMessage(
                "CGNalResPartitioner::addSubJobsToAllocateSocket: channel 0x%X, handle 0x%X", p.channel, p.ns.handle);
            job.addPartitionDestroy(p);
            --n;
        }
}

// The reverse of addSubJobsToAllocateSocket: it adds create sub-jobs for partition sockets on the
// interface that have no handle, up to the number the released socket had displaced by its
// bandwidth.
void CGNalResPartitioner::addSubJobsToReleaseSocket(CGNalResJob& job, CGNalResSocket& socket)
{
    if (socket.getKind() != SGNsSocket::KIND_MLB)
        return;
    unsigned int n = (socket.ns.bandwidth + 3u) / 4u;
    for (SPartSocket& p : mSockets)
        if (n && p.interface == socket.getInterface() && p.ns.handle == 0xFF)
        {
            CZyTraceScope(sTable).sendFormattedMessage(
                "CGNalResPartitioner::addSubJobsToReleaseSocket: channel 0x%X, handle 0x%X", p.channel, p.ns.handle);
            job.addPartitionCreate(p);
            --n;
        }
}

// ---- manager

CGNalResManager::CGNalResManager(SGNalResConfig const& config, IGNalResTrigger& trigger, IRetryTimer* timer)
    : mExecutor(*this), mGate(trigger), mTrigger(trigger), mTimer(timer), mConfig(config)
{
}

CGNalResManager::~CGNalResManager()
{
    // Jobs refer to the resources: they go first, silently.
    mGate.cancelling = true;
    mExecutor.cancelAll();
    // The manager owns its resources, ports and partitioner. Resources keep a plain pointer to the
    // partitioner, so it is deleted after them.
    for (CGNalResource* r : mResources)
        delete r;
    for (CGNalResPort* p : mPorts)
        delete p;
    delete mPartitioner;
}

// Takes ownership even when it refuses: the resource is deleted before false is returned, so the
// caller must not touch it afterwards. Duplicate ids are not checked here; loadLine does that
// before it builds the resource.
bool CGNalResManager::addResource(CGNalResource* resource)
{
    if (!resource || mResources.size() >= MAX_RESOURCES || resource->getSockets().size() > MAX_SOCKETS)
    {
        delete resource;
        return false;
    }
    // Covers resources added after the partitioner was set; setPartitioner covers those added
    // before. Together they make the order of the two calls irrelevant.
    if (mPartitioner)
        resource->partitioner = mPartitioner;
    mResources.push_back(resource);
    return true;
}

void CGNalResManager::addResourceName(tZyUInt32 id, char const* name, tZyUInt32 type)
{
    // A null name is stored as an empty string, since std::string cannot be built from a null
    // pointer.
    mNames.push_back(SName{id, name ? name : "", type});
}

// Takes ownership of the new partitioner and deletes the old one. The pointer held by each
// resource is replaced as well, because it would otherwise refer to the deleted object.
void CGNalResManager::setPartitioner(CGNalResPartitioner* partitioner)
{
    delete mPartitioner;
    mPartitioner = partitioner;
    for (CGNalResource* r : mResources)
        r->partitioner = partitioner;
}

void CGNalResManager::onJobExecutorTrigger()
{
    mTrigger.triggerNal();
}

// Without a timer the retry counts as expired at once, so a waiting job is not left stuck.
void CGNalResManager::onJobExecutorStartRetryTimer(tZyUInt32 retryTime)
{
    if (mTimer)
        mTimer->startRetryTimer(retryTime);
    else
        mExecutor.onRetryTimerExpired();
}

// The executor takes the job and the trigger is raised by its callback; for a null job the trigger
// is raised directly.
void CGNalResManager::queue(CGJobBase* job)
{
    if (job)
        mExecutor.add(job, 0x7F);
    else
        mTrigger.triggerNal();
}

void CGNalResManager::runJobs()
{
    // A true result from run() raises the trigger again, so the work continues in a later call
    // instead of in a loop here.
    if (mExecutor.run())
        mTrigger.triggerNal();
}

void CGNalResManager::onJobTimeout()
{
    mExecutor.onRetryTimerExpired();
}

void CGNalResManager::cancelAllJobs()
{
    // The flag is up only while the executor cancels. It must come down again afterwards, because
    // the manager stays in use and later jobs share the same gate.
    mGate.cancelling = true;
    mExecutor.cancelAll();
    mGate.cancelling = false;
    CZyTraceScope(sCancelAll).sendMessage("CGNalResManager::cancelAllJobs - Jobs Canceled!");
}

// Linear search that returns the first match, or null. The manager keeps ownership of the result.
CGNalResource* CGNalResManager::getResourceID(tZyUInt32 id)
{
    CZyTraceScope t(sGetResourceID);
    t.sendFormattedMessage("CGNalResManager::getResourceID ResourceID - '%d'", int(id));
    for (CGNalResource* r : mResources)
    {
        t.sendFormattedMessage("CGNalResManager::getResourceID search ResourceID '%d'", int(r->getID()));
        if (r->getID() == id)
            return r;
    }
    return nullptr;
}

char const* CGNalResManager::getResHandle(tZyUInt32 id)
{
    CZyTraceScope t(sGetResHandle);
    t.sendFormattedMessage("CGNalResManager::getResHandle: search ResourceHandle for ResourceId '%d'", int(id));
    for (SName const& n : mNames)
        if (n.id == id)
        {
            t.sendFormattedMessage("CGNalResManager::getResHandle: ResourceHandle '%s' found for ResourceId '%d'",
                                   n.name.c_str(), int(id));
            // The pointer leads into the stored name entry, so it is valid only while that entry
            // stays in place. Copy the text if it has to outlast changes to the name list.
            return n.name.c_str();
        }
    return nullptr;
}

// The inverse of getResHandle, by exact text comparison. It returns 0 for a null or unknown name,
// so a resource with id 0 cannot be told apart from a miss.
tZyUInt32 CGNalResManager::getResId(char const* name)
{
    if (!name)
        return 0;
    CZyTraceScope t(sGetResId);
    t.sendFormattedMessage("CGNalResManager::getResId: search ResourceId for ResourceHandle '%s'", name);
    for (SName const& n : mNames)
        if (n.name == name)
        {
            t.sendFormattedMessage("CGNalResManager::getResId: ResourceId '%d' found for ResourceHandle '%s'",
                                   int(n.id), name);
            return n.id;
        }
    return 0;
}

tZyUInt32 CGNalResManager::getResourceNameType(tZyUInt32 id)
{
    for (SName const& n : mNames)
        if (n.id == id)
            return n.type;
    return 0;
}

// Returns 0 only when the id is unknown. Refused channels still queue a job and return 1, so in
// that case the outcome comes from the job and not from the return value.
tZyUInt32 CGNalResManager::addGetSourceJob(IGNetServices* ns, tZyUInt32 id, tZyUInt32 length, tZyUInt8 const* data,
                                           CZyBuffer const& additional)
{
    CGNalResource* r = getResourceID(id);
    if (!r)
    {
        CZyTraceScope(sGetSource)
            .sendFormattedError("CGNalResManager::addGetSourceJob: SourceId = %d not found", int(id));
        return 0;
    }
    CGJobBase* job;
    if (!checkChannels(*r, length, data))
        job = new CGNalResSourceInitJob(ns, mGate, *r, kIllegal);
    else
    {
        unsigned int n = additional.getSize();
        tZyUInt8 const* a = n ? additional.getData() : nullptr;
        // The key is read low byte first, and a byte that was not supplied becomes 0xFF. The bytes
        // 34 12 give 0x1234, and 34 alone gives 0xFF34. A refused request leaves the previous key
        // untouched.
        tZyUInt8 lo = n > 0 ? a[0] : 0xFF;
        tZyUInt8 hi = n > 1 ? a[1] : 0xFF;
        r->fblockKey = tZyUInt16(hi << 8 | lo);
        job = new CGNalResSourceInitJob(ns, mGate, *r, nullptr);
    }
    if (!job)
        doCheapAssert(__LINE__, "CGNalResManager.cpp");
    queue(job);
    return 1;
}

tZyUInt32 CGNalResManager::addGetSinkJob(IGNetServices* ns, tZyUInt32 id, tZyUInt32 length, tZyUInt8 const* data)
{
    CGNalResource* r = getResourceID(id);
    if (!r)
    {
        CZyTraceScope(sGetSink).sendFormattedError("CGNalResManager::addGetSinkJob: SinkId = %d not found", int(id));
        return 0;
    }
    // The check must run before searchRelatedResource, because it stores the channels in the
    // sink's input and the search matches on the first of them.
    if (!checkChannels(*r, length, data))
        queue(new CGNalResSinkInitJob(ns, mGate, *r, nullptr, kIllegal));
    else
        queue(new CGNalResSinkInitJob(ns, mGate, *r, searchRelatedResource(*r), nullptr));
    return 1;
}

// Finds the source that feeds a sink. A link already set on the sink wins; otherwise the first
// channel of the sink's input is compared with the first channel of each candidate's output. An
// unassigned input matches nothing.
CGNalResource* CGNalResManager::searchRelatedResource(CGNalResource& sink)
{
    if (sink.related)
        return sink.related;
    CZyTraceScope t(sSearchRelated);
    CGNalResSocket* in = sink.getInput();
    if (in && in->getKind() == SGNsSocket::KIND_MOST && in->getFirstByte() != 0xFF)
    {
        for (CGNalResource* r : mResources)
        {
            if (!r->isMostSource())
                continue;
            // With audioFromMost set no MOST source is accepted as related, so this branch ends in
            // null even if the channels match.
            if (mConfig.audioFromMost)
            {
                t.sendMessage("CGNalResManager::searchRelatedResource - Connect Audio from Most");
                continue;
            }
            if (r->getOutput()->getFirstByte() == in->getFirstByte())
            {
                t.sendFormattedMessage("CGNalResManager::searchRelatedResource - '%d' related handle '%d' found",
                                       int(sink.getID()), int(r->getID()));
                return r;
            }
        }
    }
    else if (in && in->getKind() == SGNsSocket::KIND_CHANNEL_LIST && in->getFirstByte() != 0xFF)
    {
        // Channel list sinks are paired the same way with channel list outputs, and audioFromMost
        // plays no part.
        for (CGNalResource* r : mResources)
            if (r->getOutput() && r->getOutput()->getKind() == SGNsSocket::KIND_CHANNEL_LIST &&
                r->getOutput()->getFirstByte() == in->getFirstByte())
                return r;
    }
    return nullptr;
}

tZyUInt32 CGNalResManager::addReleaseResourceJob(IGNetServices* ns, tZyUInt32 id)
{
    CGNalResource* r = getResourceID(id);
    if (!r)
    {
        CZyTraceScope(sRelease).sendFormattedError("CGNalResManager::addReleaseResourceJob: SourceId = %d not found",
                                                   int(id));
        return 0;
    }
    queue(new CGNalResSourceDeInitJob(ns, mGate, *r, GNalTypes::EVENT_SourceDeInitComplete));
    return 1;
}

tZyUInt32 CGNalResManager::addReleaseSinkJob(IGNetServices* ns, tZyUInt32 id)
{
    CGNalResource* r = getResourceID(id);
    if (!r)
    {
        CZyTraceScope(sReleaseSink)
            .sendFormattedError("CGNalResManager::addReleaseSinkJob: SinkId = %d not found", int(id));
        return 0;
    }
    queue(new CGNalResSinkDeInitJob(ns, mGate, *r, GNalTypes::EVENT_SinkDeInitComplete));
    return 1;
}

// If the label belongs to a known MOST source, that source is de-initialised with the deallocation
// event. Otherwise a job that knows only the label is queued.
void CGNalResManager::addDeallocateChannelsJob(IGNetServices* ns, tZyUInt16 label)
{
    // Only the low byte of the label is compared: label 0x0110 matches a source whose first
    // channel is 0x10. The first match ends the search, so one call queues one job.
    for (CGNalResource* r : mResources)
        // A source without channels owns no label.
        if (r->isMostSource() && r->getOutput()->getFirstByte() != 0xFF &&
            r->getOutput()->getFirstByte() == tZyUInt8(label))
        {
            queue(new CGNalResSourceDeInitJob(ns, mGate, *r, GNalTypes::EVENT_DeallocateChannelsComplete, label));
            return;
        }
    queue(new CGNalResDeallocateChannelsJob(ns, mGate, label));
}

void CGNalResManager::addSetBoundaryJob(IGNetServices* ns, tZyUInt32 boundary)
{
    queue(new CGNalResSetBoundaryJob(ns, mGate, boundary));
}

void CGNalResManager::addSetMuteModeJob(IGNetServices* ns)
{
    // A configured mode of 0 means no job at all. Mode 1 passes 0 to the job, and other values
    // pass 1.
    if (!ns || !mConfig.muteMode)
        return;
    queue(new CGNalResSetMuteModeJob(ns, mGate, mConfig.muteMode == 1 ? 0 : 1));
}

void CGNalResManager::addPortJobs(IGNetServices* ns)
{
    // The jobs are added directly and the trigger is raised once at the end, outside the loop. It
    // is raised even when there are no ports.
    for (CGNalResPort* p : mPorts)
        mExecutor.add(new CGNalResPortJob(ns, mGate, *p), 0x7F);
    mTrigger.triggerNal();
}

void CGNalResManager::addPartitionerJob(IGNetServices* ns)
{
    // Without a partitioner there is neither a job nor a trigger.
    if (mPartitioner)
        queue(new CGNalResPartitionerJob(ns, mGate, *mPartitioner));
}

void CGNalResManager::addDestroySocketsJobs(IGNetServices* ns, tZyUInt32 kind, tZyUInt32 dataType)
{
    // create() may return null for a resource, which is then skipped. Its first argument selects
    // destroying here and creating in addCreateSocketsJobs.
    for (CGNalResource* r : mResources)
        if (CGJobBase* job = CGNalResSocketsJob::create(true, ns, mGate, *r, kind, dataType))
            mExecutor.add(job, 0x7F);
    mTrigger.triggerNal();
}

void CGNalResManager::addCreateSocketsJobs(IGNetServices* ns, tZyUInt32 kind, tZyUInt32 dataType)
{
    for (CGNalResource* r : mResources)
        if (CGJobBase* job = CGNalResSocketsJob::create(false, ns, mGate, *r, kind, dataType))
            mExecutor.add(job, 0x7F);
    mTrigger.triggerNal();
}

// Handles MLB sockets of data type 1, the type a table line calls async. Their bandwidth is not
// fixed by the table but worked out from what the synchronous part leaves over.
void CGNalResManager::addCreatePacketJobs(IGNetServices* ns, tZyUInt8 syncBandwidth)
{
    CZyTraceScope t(sCreatePacket);
    for (CGNalResource* r : mResources)
        for (CGNalResSocket* s : r->getSockets())
            if (s->getKind() == SGNsSocket::KIND_MLB && s->ns.dataType == 1)
            {
                tZyUInt8 bw = getPacketBandwidth(syncBandwidth);
                t.sendFormattedMessage("Set Packet bandwidth to 0x%x value", unsigned(bw));
                // A bandwidth of 0 means no room for packet data, so the socket keeps its previous
                // value and gets no job.
                if (!bw)
                    continue;
                // Must be set before the job is queued, so that the value is in place when the job
                // runs.
                s->packetBandwidth = bw;
                if (CGJobBase* job = CGNalResSocketsJob::create(false, ns, mGate, *r, 0, 1))
                    mExecutor.add(job, 0x7F);
            }
    mTrigger.triggerNal();
}

// The result is four times the smaller of two free amounts, one on the MOST side and one on the
// MLB side. With p = 10 and q = 6 it is 4 * 6 = 24. If either is 0 an error is traced and 0 is
// returned, which makes addCreatePacketJobs skip the socket.
tZyUInt8 CGNalResManager::getPacketBandwidth(tZyUInt8 sbc)
{
    CZyTraceScope t(sPacketBandwidth);
    tZyUInt8 p = tZyUInt8(mConfig.totalQuadlets - sbc);
    tZyUInt8 q = tZyUInt8((mConfig.mlbFrameSize - 4 * mConfig.count1 - 4 * mConfig.count2 -
                           4 * (mConfig.byteCount2 + 2 * mConfig.byteCount1)) >>
                          3);
    tZyUInt8 result = 0;
    if (p && q)
        result = tZyUInt8(4 * (p < q ? p : q));
    else
        t.sendError("CGNalResManager::getPacketBandwidth: Parameter not in the correct range set MlbPacketBW to 0");
    t.sendFormattedMessage("CGNalResManager::getPacketBandwidth: MostPacketQuadlets = 0x%x freeMlbPacketSocketQuadlets "
                           "= 0x%x MlbPacketBw 0x%x",
                           unsigned(p), unsigned(q), unsigned(result));
    return result;
}

// Only local data is reset; no job is queued. Type 2 clears MOST sockets, type 5 also clears MLB
// and streaming port sockets, and other types do nothing. Channel list sockets keep their state in
// both cases.
void CGNalResManager::cleanupSockets(tZyUInt32 type)
{
    if (type != 2 && type != 5)
        return;
    CZyTraceScope t(sCleanup);
    for (CGNalResource* r : mResources)
        for (CGNalResSocket* s : r->getSockets())
        {
            if (s->getKind() == SGNsSocket::KIND_MOST)
            {
                s->reset();
                // The connection id goes together with the MOST socket, as it would otherwise
                // describe a connection whose channels and label have been forgotten.
                r->connectionID = 0xFF;
                t.sendFormattedMessage(
                    "CGNalResManager::cleanupSockets: cleanup most socket data structure of resource = %d",
                    int(r->getID()));
            }
            else if (type == 5 &&
                     (s->getKind() == SGNsSocket::KIND_MLB || s->getKind() == SGNsSocket::KIND_STREAMING_PORT))
            {
                s->reset();
                t.sendFormattedMessage("CGNalResManager::cleanupSockets: cleanup mlb socket or streaminport socket "
                                       "data structure of resource = %d",
                                       int(r->getID()));
            }
        }
}

// Writes one 3-byte record per match and returns 1 if there was at least one, not the number of
// records. Label 0xFF asks for all MOST sources that have a channel; another label asks for the
// source that uses that channel.
tZyUInt32 CGNalResManager::getSourceHandle(tZyUInt8 label, CZyByteStream& out)
{
    CZyTraceScope t(sSourceHandle);
    t.sendFormattedMessage("CGNalResManager::getSourceHandle: search FBlockKey for label = 0x%x", unsigned(label));
    tZyUInt32 written = 0;
    auto write = [&](tZyUInt8 byte, tZyUInt16 key)
    {
        // The record is the channel followed by the key, low byte first: channel 0x10 with key
        // 0x1234 is written as 10 34 12.
        tZyUInt8 b[3] = {byte, tZyUInt8(key), tZyUInt8(key >> 8)};
        out.doWrite(b, 3);
        t.sendFormattedMessage("CGNalResManager::getSourceHandle: label = 0x%x, FBlockKey = 0x%x", unsigned(byte),
                               unsigned(key));
        written = 1;
    };
    for (CGNalResource* r : mResources)
    {
        if (!r->isMostSource())
            continue;
        std::vector<tZyUInt8> const& ch = r->getOutput()->ns.channels;
        if (label == 0xFF)
        {
            if (r->getOutput()->getFirstByte() != 0xFF)
                write(r->getOutput()->getFirstByte(), r->fblockKey);
        }
        else
            for (size_t j = 0; j < r->getBandwidth() && j < ch.size(); ++j)
                if (ch[j] == label)
                    write(ch[j], r->fblockKey);
    }
    return written;
}

// Appends to out without clearing it, one entry per resource in table order.
void CGNalResManager::requestResourceConfig(std::vector<SResourceConfig>& out)
{
    CZyTraceScope t(sResourceConfig);
    for (CGNalResource* r : mResources)
    {
        // 255 stands for a missing socket, and below also for kinds above 2, so readers of the
        // entry see only 0, 1, 2 or 255.
        tZyUInt32 in = r->getInput() ? r->getInput()->getKind() : 255;
        tZyUInt32 o = r->getOutput() ? r->getOutput()->getKind() : 255;
        SResourceConfig c{r->getID(), r->getBandwidth(), tZyUInt8(in <= 2 ? in : 255),
                          tZyUInt8(o == 1 || o == 2 ? o : (o == 0 ? 0 : 255))};
        t.sendFormattedMessage("CGNalResManager::requestResourceConfig: ResourceId = '%d', Bandwith = '%d', Type of "
                               "Insocket = %d, Type of Outsocket = %d",
                               int(c.id), int(c.bandwidth), int(c.inType), int(c.outType));
        out.push_back(c);
    }
}

// ---- the resource table

namespace
{
// Parses kind[/type], with sync as the default type. For example, mlb1/async gives an MLB socket
// on interface 1 with data type 1. The socket is created only after both parts are accepted, so on
// false there is nothing to free.
bool parseSocket(std::string const& v, tZyUInt32 direction, tZyUInt8 bw, CGNalResSocket*& out)
{
    size_t slash = v.find('/');
    std::string kind = v.substr(0, slash), type = slash == std::string::npos ? "sync" : v.substr(slash + 1);
    tZyUInt32 k;
    tZyUInt8 iface = 0;
    if (kind.compare(0, 3, "mlb") == 0)
    {
        k = SGNsSocket::KIND_MLB;
        // atoi yields 0 when no digits follow, so plain mlb means interface 0.
        iface = tZyUInt8(atoi(kind.c_str() + 3));
    }
    else if (kind == "port")
        k = SGNsSocket::KIND_STREAMING_PORT;
    else if (kind == "most")
        k = SGNsSocket::KIND_MOST;
    else if (kind == "list")
        k = SGNsSocket::KIND_CHANNEL_LIST;
    else if (kind == "skip")
        k = SGNsSocket::KIND_SKIPPED;
    else
        return false;
    tZyUInt32 t;
    if (type == "sync")
        t = 0;
    else if (type == "async")
        t = 1;
    else if (type == "iso")
        t = 2;
    else
        return false;
    // The bandwidth also serves as the list size, giving one channel entry per unit of bandwidth.
    out = new CGNalResSocket(k, t, direction, bw, bw, iface);
    return true;
}

// Accepts a number only if the whole text is used and it does not exceed max. Base 0 lets the
// prefix choose the base: 0x10 is 16, 010 is 8 and 10 is 10.
bool number(std::string const& s, unsigned long max, unsigned long& v)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    v = strtoul(s.c_str(), &end, 0);
    return *end == 0 && v <= max;
}
} // namespace

// Handles one table line whose comment has been stripped. A refused line adds nothing to the
// table, since objects are stored only after its checks have passed.
bool CGNalResManager::loadLine(std::string const& text)
{
    std::istringstream in(text);
    std::string verb, a;
    in >> verb;
    if (verb == "port")
    {
        unsigned long k = 0;
        // The last read must fail: a further word after the port value makes the line invalid.
        if (!(in >> a) || !(a == "inic" || number(a, 0xFFFFFFFFul, k)) || (in >> verb))
            return false;
        addPort(new CGNalResPort(a == "inic" ? 0 : tZyUInt32(k)));
        return true;
    }
    if (verb == "partition")
    {
        unsigned long channel = 0, count = 0;
        bool haveChannel = false, haveCount = false;
        if (!(in >> a) || a.compare(0, 3, "mlb") != 0)
            return false;
        tZyUInt8 iface = tZyUInt8(atoi(a.c_str() + 3));
        while (in >> a)
        {
            if (a.compare(0, 9, "channels=") == 0 && number(a.substr(9), 0xFF, channel))
                haveChannel = true;
            else if (a.compare(0, 6, "count=") == 0 && number(a.substr(6), 64, count))
                haveCount = true;
            else
                return false;
        }
        // Both keys are required, and the last channel must still fit in a byte. Start 0xF0 with
        // count 16 ends at 0xFF and passes; count 17 is refused.
        if (!haveChannel || !haveCount || channel + count > 0x100)
            return false;
        // Partition lines share one partitioner, so a later line extends the set of an earlier
        // one.
        if (!mPartitioner)
            setPartitioner(new CGNalResPartitioner());
        for (unsigned long i = 0; i < count; ++i)
            mPartitioner->addSocket(tZyUInt8(channel + i), iface);
        return true;
    }
    if (verb != "resource")
        return false;
    unsigned long id, bw = 0, type = 0;
    // An id already in the table is refused, because lookups would only ever reach the first
    // resource with it.
    if (!(in >> a) || !number(a, 0xFFFFFFFFul, id) || getResourceID(tZyUInt32(id)))
        return false;
    std::vector<std::string> in_out(2), extra;
    std::string name;
    bool haveBw = false;
    // Keys may come in any order, and a repeated in, out, bw, name or type replaces the earlier
    // value, while each sock adds a socket. An unknown key or bad value refuses the line.
    while (in >> a)
    {
        size_t eq = a.find('=');
        std::string key = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
        if (key == "bw" && number(value, 255, bw))
            haveBw = true;
        else if (key == "in" && !value.empty())
            in_out[0] = value;
        else if (key == "out" && !value.empty())
            in_out[1] = value;
        else if (key == "sock" && !value.empty())
            extra.push_back(value);
        else if (key == "name" && !value.empty() && value.size() < 64)
            name = value;
        else if (key == "type" && number(value, 0xFFFFFFFFul, type))
            ;
        else
            return false;
    }
    // The table limits are checked here as well, before anything is allocated. That is why the
    // result of addResource can be ignored below.
    if (!haveBw || in_out[0].empty() || in_out[1].empty() || 2 + extra.size() > MAX_SOCKETS ||
        mResources.size() >= MAX_RESOURCES)
        return false;
    // Keeps the order input, output, extras. The loop below depends on it: index 0 becomes the
    // input and the rest become outputs.
    in_out.insert(in_out.end(), extra.begin(), extra.end());
    CGNalResource* r = new CGNalResource(tZyUInt32(id), tZyUInt8(bw));
    for (size_t i = 0; i < in_out.size(); ++i)
    {
        CGNalResSocket* s = nullptr;
        if (!parseSocket(in_out[i], i == 0 ? SGNsSocket::DIRECTION_IN : SGNsSocket::DIRECTION_OUT, tZyUInt8(bw), s))
        {
            // Deleting the resource also frees the sockets already added to it.
            delete r;
            return false;
        }
        r->addSocket(s);
    }
    addResource(r);
    // A type has an effect only together with a name, as it is stored in the name entry.
    if (!name.empty())
        addResourceName(tZyUInt32(id), name.c_str(), tZyUInt32(type));
    return true;
}

// Returns the number of refused lines. A refusal is traced and loading goes on, so valid lines
// before and after it take effect. A file that cannot be opened adds nothing and gives 0.
unsigned int CGNalResManager::loadResourceTable(char const* path)
{
    std::ifstream file(path);
    if (!file)
        return 0;
    std::string text;
    unsigned int lineNo = 0, refused = 0;
    while (std::getline(file, text))
    {
        // Counted before blank and comment lines are skipped, so the traced number matches the
        // position in the file.
        ++lineNo;
        size_t hash = text.find('#');
        if (hash != std::string::npos)
            text.erase(hash);
        if (text.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        if (!loadLine(text))
        {
            ++refused;
            CZyTraceScope(sTable).sendFormattedError("CGNalResManager::loadResourceTable: %s line %u refused", path,
                                                     lineNo);
        }
    }
    return refused;
}
