/*
 * Runs the resource jobs, which ask the net services for sockets, connections, channels,
 * boundaries and mutes and report the outcome as an event or a trace. execute issues a request,
 * and started either parks the job or lets it go on. The answer arrives in an onNs callback, where
 * complete stores the status and wakes the job. Multi-step jobs work through a list of sub-jobs
 * with retries for each step, while single-step jobs issue one request. Finally destroy reports,
 * signs the job off at the net services and deletes it, so a job must not be used after that call.
 */
#include <most/GNalResJobs.hpp>
#include <most/GNalTypes.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstdio>
#include <string>

namespace
{
CZyTraceScopeDef sJobTrace("sys_most_resource_CGNalResJob", "execute");
CZyTraceScopeDef sSubJobTrace("sys_most_resource_CGNalResSubJob", "execute");

// Two digits for each byte without a separator, so the bytes 0A and FF give "0AFF".
std::string hexText(CZyByteStream const& s)
{
    std::string t;
    char b[4];
    for (unsigned int i = 0; i < s.getLength(); ++i)
    {
        snprintf(b, sizeof b, "%02X", s.getData()[i]);
        t += b;
    }
    return t;
}

void put8(CZyByteStream& s, tZyUInt8 v)
{
    s.doWrite(&v, 1);
}

// Resource IDs go out lowest byte first: 0x0000012C becomes 2C 01 00 00.
void put32le(CZyByteStream& s, tZyUInt32 v)
{
    tZyUInt8 b[4] = {tZyUInt8(v), tZyUInt8(v >> 8), tZyUInt8(v >> 16), tZyUInt8(v >> 24)};
    s.doWrite(b, 4);
}

// Labels go out highest byte first, unlike the resource IDs: 0x0105 becomes 01 05.
void putLabel(CZyByteStream& s, tZyUInt16 label)
{
    tZyUInt8 b[2] = {tZyUInt8(label >> 8), tZyUInt8(label)};
    s.doWrite(b, 2);
}

// One step on one socket. It keeps a reference to the socket, which therefore has to outlive the
// job. For a partition socket the create call takes no resource ID, and the destroy call passes 0
// in its place.
class CGNalResSocketSubJob : public CGNalResSubJob
{
public:
    enum Op
    {
        CREATE,
        CONFIGURE,
        DESTROY
    };
    CGNalResSocketSubJob(CGNalResJob& job, SGNsSocket& socket, Op op, bool partition)
        : CGNalResSubJob(job), mSocket(socket), mOp(op), mPartition(partition)
    {
    }
    tZyUInt32 run() override
    {
        CZyTraceScope t(sSubJobTrace);
        CGNalResource& r = mJob.getResource();
        IGNetServices* ns = mJob.getNs();
        if (!ns)
            return CGNalResJobBase::ST_FAILURE;
        switch (mOp)
        {
        case CREATE:
            t.sendFormattedMessage("CGNalResSubJob::execute - create socket %s", r.getText());
            return mPartition ? ns->createPartitionSocket(mSocket, &mJob) : ns->createSocket(mSocket, r.getID(), &mJob);
        case CONFIGURE:
            t.sendFormattedMessage("CGNalResSubJob::execute - configurate socket %d", int(r.getID()));
            return ns->configureSocket(mSocket, r.getID(), &mJob);
        default:
            t.sendFormattedMessage("CGNalResSubJob::execute - destroy socket %d", int(r.getID()));
            return ns->destroySocket(mSocket, mPartition ? 0 : r.getID(), &mJob);
        }
    }

private:
    SGNsSocket& mSocket;
    Op mOp;
    bool mPartition;
};

// Joins or separates the input and output sockets of the resource. It fails without calling the
// net services if either of them is missing.
class CGNalResConnectSubJob : public CGNalResSubJob
{
public:
    CGNalResConnectSubJob(CGNalResJob& job, bool connect) : CGNalResSubJob(job), mConnect(connect) {}
    tZyUInt32 run() override
    {
        CZyTraceScope t(sSubJobTrace);
        CGNalResource& r = mJob.getResource();
        IGNetServices* ns = mJob.getNs();
        if (!ns || !r.getInput() || !r.getOutput())
            return CGNalResJobBase::ST_FAILURE;
        if (mConnect)
        {
            t.sendFormattedMessage("CGNalResSubJob::execute - connect sockets %d", int(r.getID()));
            return ns->connectSockets(r.connectionID, r.getInput()->ns, r.getOutput()->ns, &mJob);
        }
        t.sendFormattedMessage("CGNalResSubJob::execute - disconnect socket %d", int(r.getID()));
        // Uses the connection ID that a successful connect stored in the resource, which is why
        // onConnectID must not clear it before the answer is in.
        return ns->disconnectSockets(r.connectionID, r.getInput()->ns, r.getOutput()->ns, &mJob);
    }
    // Called by the job only after a successful answer. A disconnect stores 0xFF, the value that
    // searchNextMostSink skips as not connected.
    void onConnectID(tZyUInt8 id) override { mJob.getResource().connectionID = mConnect ? id : tZyUInt8(0xFF); }

private:
    bool mConnect;
};

class CGNalResRemoteGetSourceSubJob : public CGNalResSubJob
{
public:
    CGNalResRemoteGetSourceSubJob(CGNalResJob& job, tZyUInt16 label) : CGNalResSubJob(job), mLabel(label) {}
    tZyUInt32 run() override
    {
        CZyTraceScope(sSubJobTrace)
            .sendFormattedMessage("CGNalResSubJob::execute - RemoteGetSource label = %d", int(mLabel));
        IGNetServices* ns = mJob.getNs();
        return ns ? ns->remoteGetSource(mLabel, &mJob) : tZyUInt32(CGNalResJobBase::ST_FAILURE);
    }

private:
    tZyUInt16 mLabel;
};

// Needs no answer from the net services: it sets or clears the link and reports success at once,
// so the job moves on without waiting.
class CGNalResSetRelatedSubJob : public CGNalResSubJob
{
public:
    CGNalResSetRelatedSubJob(CGNalResJob& job, CGNalResource* source) : CGNalResSubJob(job), mSource(source) {}
    tZyUInt32 run() override
    {
        CZyTraceScope t(sSubJobTrace);
        CGNalResource& r = mJob.getResource();
        if (mSource)
            t.sendFormattedMessage("CGNalResSubJob::execute - set related resource %d to %d", int(r.getID()),
                                   int(mSource->getID()));
        else
            t.sendFormattedMessage("CGNalResSubJob::run - set related resource '%d' to 0", int(r.getID()));
        r.related = mSource;
        return CGNalResJobBase::ST_SUCCESS;
    }

private:
    CGNalResource* mSource;
};

// Stands in for the real steps when a job is created with an error, so that the failure reaches
// the application through the normal report of that job.
class CGNalResErrorSubJob : public CGNalResSubJob
{
public:
    CGNalResErrorSubJob(CGNalResJob& job, char const* text) : CGNalResSubJob(job), mText(text) {}
    tZyUInt32 run() override
    {
        CZyTraceScope(sSubJobTrace)
            .sendFormattedMessage("CGNalResSubJob::execute - error (%s) %s", mText.c_str(),
                                  mJob.getResource().getText());
        return CGNalResJobBase::ST_FAILURE;
    }

private:
    // Held as a string of its own, so the caller's text need not live as long as the job.
    std::string mText;
};
} // namespace

// ---- common base

CGNalResJobBase::CGNalResJobBase(char const* name, IGNetServices* ns, IGNalResTrigger& trigger)
    : mName(name), mNs(ns), mTrigger(trigger)
{
}

// The default for a callback that a job does not override. It leaves the status alone and does not
// wake the job, so a stray answer cannot end a wait for the right one.
void CGNalResJobBase::unexpected(char const* callback)
{
    CZyTraceScope(sJobTrace).sendFormattedWarning("%s::%s: Received unexpected answer", mName, callback);
}

// The status and the information are stored before the wake, because the woken job reads them.
// Without new information, the previous one is kept.
void CGNalResJobBase::complete(tZyUInt32 status, CZyByteStream const* info)
{
    mStatus = status;
    if (info)
        mInfo = *info;
    wake();
}

// Returns 0 when the job is parked and 1 when it can go on right away.
tZyUInt32 CGNalResJobBase::started(tZyUInt32 result, CGJobExecutor& executor)
{
    // The answer may already have arrived through complete while the request was being issued, and
    // it must not be overwritten. If the callback reported ST_SUCCESS and the call then returns
    // ST_WAITING, the status stays ST_SUCCESS and the job does not park for an answer that has
    // already come.
    if (mStatus == ST_NEW || mStatus == ST_RETRY)
        mStatus = result;
    if (mStatus == ST_WAITING)
    {
        setWaitContext(&executor);
        return 0;
    }
    return 1;
}

// A cancelled job still runs its report but sends no event.
void CGNalResJobBase::raise(tZyUInt32 type, CZyByteStream const& data)
{
    if (isCancelled())
        return;
    mTrigger.raiseNalEvent(type, data);
}

// Hands the job's address to the net services, so it has to run before the job is deleted.
void CGNalResJobBase::end()
{
    if (mNs)
        mNs->onJobEnd(this);
}

// Reduces the status to 0 for success and 2 for everything else. The text is used as a format
// string with the status as its single argument; it is traced only if the status is neither
// success nor failure.
tZyUInt8 CGNalResJobBase::statusByte(char const* unexpectedText)
{
    if (mStatus == ST_SUCCESS)
        return 0;
    if (mStatus != ST_FAILURE && unexpectedText)
        CZyTraceScope(sJobTrace).sendFormattedError(unexpectedText, int(mStatus));
    return 2;
}

// Information from the net services is passed on unchanged. Otherwise three bytes are written, so
// the fields that follow keep their place: 00 00 00 after a success, or the code and two fixed
// bytes, such as 05 20 20 for code 5.
void CGNalResJobBase::writeOutcome(CZyByteStream& out, tZyUInt8 code)
{
    if (mInfo.getLength())
        out.doWrite(mInfo.getData(), mInfo.getLength());
    else if (mStatus == ST_SUCCESS)
    {
        tZyUInt8 zero[3] = {0, 0, 0};
        out.doWrite(zero, 3);
    }
    else
    {
        tZyUInt8 b[3] = {code, 0x20, 0x20};
        out.doWrite(b, 3);
    }
}

void CGNalResJobBase::onNsSocketStatus(tZyUInt32, CZyByteStream const&)
{
    unexpected("onNsSocketStatus");
}
void CGNalResJobBase::onNsConnectStatus(tZyUInt32, CZyByteStream const&, tZyUInt8)
{
    unexpected("onNsConnectStatus");
}
void CGNalResJobBase::onNsPortStatus(tZyUInt32)
{
    unexpected("onNsPortStatus");
}
void CGNalResJobBase::onNsBoundaryStatus(tZyUInt32)
{
    unexpected("onNsBoundaryStatus");
}
void CGNalResJobBase::onNsMuteModeStatus(tZyUInt32)
{
    unexpected("onNsMuteModeStatus");
}
void CGNalResJobBase::onNsMuteConnectionStatus(tZyUInt32)
{
    unexpected("onNsMuteConnectionStatus");
}
void CGNalResJobBase::onNsDeMuteConnectionStatus(tZyUInt32)
{
    unexpected("onNsDeMuteConnectionStatus");
}
void CGNalResJobBase::onNsGetSourceStatus(tZyUInt32)
{
    unexpected("onNsGetSourceStatus");
}
void CGNalResJobBase::onNsDeallocateChannelsStatus(tZyUInt32, CZyByteStream const&)
{
    unexpected("onNsDeallocateChannelsStatus");
}

// ---- multi-step jobs

CGNalResJob::CGNalResJob(char const* name, IGNetServices* ns, IGNalResTrigger& trigger, CGNalResource& resource,
                         ErrorClass errorClass)
    : CGNalResJobBase(name, ns, trigger), mResource(resource), mErrorClass(errorClass)
{
    // Retry settings come from the net services once, at creation. Without net services there is
    // nothing to retry, and execute ends the job as failed.
    if (ns)
    {
        mRetries = ns->getRetryCount();
        mRetryTime = ns->getRetryTime();
    }
}

CGNalResJob::~CGNalResJob()
{
    // The job owns its sub-jobs, including those that never ran.
    for (CGNalResSubJob* s : mSubJobs)
        delete s;
}

void CGNalResJob::addCreate(CGNalResSocket& s)
{
    append(new CGNalResSocketSubJob(*this, s.ns, CGNalResSocketSubJob::CREATE, false));
}
void CGNalResJob::addConfigure(CGNalResSocket& s)
{
    append(new CGNalResSocketSubJob(*this, s.ns, CGNalResSocketSubJob::CONFIGURE, false));
}
void CGNalResJob::addDestroy(CGNalResSocket& s)
{
    append(new CGNalResSocketSubJob(*this, s.ns, CGNalResSocketSubJob::DESTROY, false));
}
void CGNalResJob::addPartitionCreate(CGNalResPartitioner::SPartSocket& s)
{
    append(new CGNalResSocketSubJob(*this, s.ns, CGNalResSocketSubJob::CREATE, true));
}
void CGNalResJob::addPartitionDestroy(CGNalResPartitioner::SPartSocket& s)
{
    // Goes in front of the steps already listed, so several of them run in the reverse of the
    // order in which they were added. It has to happen while mIndex is still 0 and before the
    // first step runs, or the steps would shift under the index.
    prepend(new CGNalResSocketSubJob(*this, s.ns, CGNalResSocketSubJob::DESTROY, true));
}
void CGNalResJob::addConnect()
{
    append(new CGNalResConnectSubJob(*this, true));
}
void CGNalResJob::addDisconnect()
{
    append(new CGNalResConnectSubJob(*this, false));
}
void CGNalResJob::addSetRelated(CGNalResource* source)
{
    append(new CGNalResSetRelatedSubJob(*this, source));
}
void CGNalResJob::addError(char const* text)
{
    append(new CGNalResErrorSubJob(*this, text));
}
void CGNalResJob::addRemoteGetSource(tZyUInt16 label)
{
    append(new CGNalResRemoteGetSourceSubJob(*this, label));
}

// Runs the step at mIndex. It returns 0 while waiting and also after a failure, where isReady then
// decides between a retry and the end; 1 means that the step is done.
tZyUInt32 CGNalResJob::execute(CGJobExecutor& executor)
{
    CZyTraceScope t(sJobTrace);
    if (mIndex == 0)
    {
        t.sendFormattedMessage("CGNalResJob::execute: %s begin", mResource.getText());
        // This block is entered on each call while the first step is current, so also after a wait
        // or a retry. A start hook has to cope with being called repeatedly. It runs before the
        // checks below because it may add steps.
        startHook();
        t.sendFormattedMessage("CGNalResJob::execute: %s (%i sub-jobs)", mResource.getText(), int(mSubJobs.size()));
    }
    // The step was already issued and has its answer, so it must not be sent a second time;
    // hasNextStep takes the job further.
    if (mStatus != ST_NEW && mStatus != ST_RETRY)
        return 1;
    // Without a back end, or with nothing to do, the job ends here, failed.
    bool errorOnly = mSubJobs.size() == 1 && dynamic_cast<CGNalResErrorSubJob*>(mSubJobs[0]);
    if (mIndex >= mSubJobs.size() || (!mNs && !errorOnly))
    {
        mStatus = ST_FAILURE;
        // Using up the retries makes isReady end the job at once, since a missing back end or an
        // empty list would not change with another try.
        mRetriesDone = mRetries;
        return 1;
    }
    mStatus = ST_NEW;
    tZyUInt32 r = mSubJobs[mIndex]->run();
    if (started(r, executor) == 0)
        return 0;
    return mStatus == ST_FAILURE ? 0 : 1;
}

// Turns a failure into a retry while any are left; 0 means that the step should run again. With
// two retries allowed, the first and second failures give ST_RETRY and the third stays ST_FAILURE,
// so the step runs three times in all.
tZyUInt32 CGNalResJob::isReady()
{
    if (mStatus != ST_FAILURE)
        return 1;
    if (mRetriesDone < mRetries)
    {
        mStatus = ST_RETRY;
        ++mRetriesDone;
        CZyTraceScope(sJobTrace).sendFormattedMessage("CGNalResJob::retryManagement: Retry = 0x%x (of Retries = 0x%x)",
                                                      mRetriesDone, mRetries);
        return 0;
    }
    CZyTraceScope(sJobTrace).sendFormattedError(
        "CGNalResJob::retryManagement: All retries are done mRetriesDone = 0x%x,", mRetriesDone);
    return 1;
}

tZyUInt32 CGNalResJob::hasNextStep()
{
    // A step that failed for good ends the whole job. The later steps are not run, and mIndex
    // stays on the failed one.
    if (mStatus == ST_FAILURE)
        return 0;
    if (mStatus == ST_RETRY || mStatus == ST_WAITING)
        return 1; // run again: the retry or the answer decides
    ++mIndex;
    if (mIndex < mSubJobs.size())
    {
        mStatus = ST_NEW;
        // Retries are counted for each step, so trouble with an early step does not use up the
        // tries of a later one.
        mRetriesDone = 0;
        return 1;
    }
    return 0;
}

// The report comes first because it still needs the status, the resource and the net services. The
// delete comes last, and nothing may touch the job after it.
void CGNalResJob::destroy()
{
    report();
    end();
    CZyTraceScope t(sJobTrace);
    // After a failure mIndex is the number of steps completed before the failing one: a failure in
    // the third of five steps gives 2 of 5.
    size_t done = mStatus == ST_SUCCESS ? mSubJobs.size() : mIndex;
    t.sendFormattedMessage("CGNalResJob::destroy: %s (%i of %i sub-jobs processed)", mResource.getText(), int(done),
                           int(mSubJobs.size()));
    t.sendFormattedMessage("CGNalResJob::destroy: %s end", mResource.getText());
    delete this;
}

// Asks the net services for the code that belongs to the kind of job. Jobs without an error class,
// and jobs without net services, get 0.
tZyUInt8 CGNalResJob::errorCode()
{
    if (!mNs)
        return 0;
    switch (mErrorClass)
    {
    case ERR_SOURCE_INIT:
        return mNs->getSourceInitError(0, 0);
    case ERR_SOURCE_DEINIT:
        return mNs->getSourceDeInitError(0, 0);
    case ERR_SINK_INIT:
        return mNs->getSinkInitError(0, 0);
    case ERR_SINK_DEINIT:
        return mNs->getSinkDeInitError(0, 0);
    default:
        return 0;
    }
}

void CGNalResJob::onNsSocketStatus(tZyUInt32 status, CZyByteStream const& info)
{
    complete(status, &info);
}

void CGNalResJob::onNsConnectStatus(tZyUInt32 status, CZyByteStream const& info, tZyUInt8 connectionID)
{
    // The ID is handed to the current step before complete wakes the job, so the resource is up to
    // date when the next step or the report reads it. After a failure the resource keeps its old
    // ID.
    if (status == ST_SUCCESS && mIndex < mSubJobs.size())
        mSubJobs[mIndex]->onConnectID(connectionID);
    complete(status, &info);
}

void CGNalResJob::onNsGetSourceStatus(tZyUInt32 status)
{
    complete(status, nullptr);
}

namespace
{
// The label or channel bytes a completed init reports for its MOST socket.
void writeChannels(CZyByteStream& out, CGNalResource& r, CGNalResSocket* s, IGNalResTrigger& trigger)
{
    if (!s)
        return;
    // A MOST socket reports its label if the capability is there, otherwise its channels; a
    // channel list socket always reports channels. The list is cut or filled with FF to the
    // bandwidth: bandwidth 4 with channels 8 and 9 gives 08 09 FF FF. A MOST socket with data type
    // 1 writes nothing.
    if (s->getKind() == SGNsSocket::KIND_MOST && s->ns.dataType != 1 && trigger.getNsCapability(7))
        putLabel(out, s->ns.label);
    else if ((s->getKind() == SGNsSocket::KIND_MOST && s->ns.dataType != 1) ||
             s->getKind() == SGNsSocket::KIND_CHANNEL_LIST)
        for (size_t i = 0; i < r.getBandwidth(); ++i)
            put8(out, i < s->ns.channels.size() ? s->ns.channels[i] : tZyUInt8(0xFF));
}

void traceDbg(char const* name, CZyByteStream const& payload)
{
    CZyTraceScope(sJobTrace).sendFormattedMessage("%s::destroy: dbgString = %s", name, hexText(payload).c_str());
}
} // namespace

// Sockets are created and configured one after the other, and the connect follows once both ends
// exist. Given an error text, the job consists of the failing step alone, so the application still
// gets its completion event.
CGNalResSourceInitJob::CGNalResSourceInitJob(IGNetServices* ns, IGNalResTrigger& trigger, CGNalResource& r,
                                             char const* error)
    : CGNalResJob("CGNalResSourceInitJob", ns, trigger, r, ERR_SOURCE_INIT)
{
    if (error)
    {
        addError(error);
        return;
    }
    for (CGNalResSocket* s : r.getSockets())
        if (s->getKind() != SGNsSocket::KIND_SKIPPED)
        {
            addCreate(*s);
            addConfigure(*s);
        }
    addConnect();
}

// The payload is the resource ID, the status byte, the outcome and, after a success, the label or
// channels of the output. For ID 0x12 with label 0x0105 and no extra information, that is 12 00 00
// 00, 00, 00 00 00, 01 05.
void CGNalResSourceInitJob::report()
{
    CZyByteStream out;
    put32le(out, mResource.getID());
    put8(out, statusByte("CGNalResSourceInitJob::destroy: Unexpected Status with Value %d"));
    writeOutcome(out, errorCode());
    if (mStatus == ST_SUCCESS)
    {
        CGNalResSocket* o = mResource.getOutput();
        if (o && (o->getKind() == SGNsSocket::KIND_MOST || o->getKind() == SGNsSocket::KIND_CHANNEL_LIST))
            writeChannels(out, mResource, o, mTrigger);
    }
    traceDbg(mName, out);
    raise(GNalTypes::EVENT_SourceInitComplete, out);
}

// A sink is either linked to a source resource or connected through sockets of its own. The
// sockets are created and configured first in both cases, and a remote source is asked for ahead
// of them.
CGNalResSinkInitJob::CGNalResSinkInitJob(IGNetServices* ns, IGNalResTrigger& trigger, CGNalResource& sink,
                                         CGNalResource* source, char const* error)
    : CGNalResJob("CGNalResSinkInitJob", ns, trigger, sink, ERR_SINK_INIT), mSource(source)
{
    if (error)
    {
        addError(error);
        return;
    }
    // The job stays without steps, which execute treats as a failure, so the application is still
    // informed.
    if (!ns)
        return;
    CGNalResSocket* in = sink.getInput();
    if (in && in->getKind() == SGNsSocket::KIND_MOST && in->getFirstByte() != 0xFF)
    {
        // The ring gives a MOST source socket the label 0x0100 + its first channel.
        if (in->ns.label == 0xFFFF)
            in->ns.label = tZyUInt16(0x0100 | in->getFirstByte());
        // The label has to be filled in before this test, which goes by it. For a first channel
        // byte of 0x05 the line above gives 0x0105.
        if (ns->isRemoteSource(in->ns.label))
            addRemoteGetSource(in->ns.label);
    }
    for (CGNalResSocket* s : sink.getSockets())
        if (s->getKind() != SGNsSocket::KIND_SKIPPED)
        {
            addCreate(*s);
            addConfigure(*s);
        }
    if (source)
        addSetRelated(source);
    else
        addConnect();
}

void CGNalResSinkInitJob::report()
{
    CZyByteStream out;
    put32le(out, mResource.getID());
    // A sink without a source resource reports 0xFFFFFFFF here, so the payload has the same layout
    // in both cases.
    put32le(out, mSource ? mSource->getID() : 0xFFFFFFFFu);
    put8(out, statusByte("CGNalResSinkInitJob::destroy: Unexpected Status with Value %d"));
    writeOutcome(out, errorCode());
    CGNalResSocket* in = mResource.getInput();
    if (mStatus == ST_SUCCESS)
    {
        // Channels are reported for a MOST input only, whereas the source job also reports a
        // channel list output.
        if (in && in->getKind() == SGNsSocket::KIND_MOST && in->ns.dataType != 1)
            writeChannels(out, mResource, in, mTrigger);
    }
    else if (in && in->getKind() == SGNsSocket::KIND_MOST)
        in->reset();
    traceDbg(mName, out);
    raise(GNalTypes::EVENT_SinkInitComplete, out);
}

namespace
{
// Takes a resource apart in the opposite order to its init: first the link, then the connection,
// then the sockets. As a failed step ends the job, the sockets are destroyed only after the
// disconnect has succeeded.
void addDeInitSteps(CGNalResJob& job, CGNalResource& r)
{
    job.addSetRelated(nullptr);
    job.addDisconnect();
    for (CGNalResSocket* s : r.getSockets())
        if (s->getKind() != SGNsSocket::KIND_SKIPPED)
            job.addDestroy(*s);
}
} // namespace

// Used both for a plain source deinit and for a deallocation by label. The event chosen by the
// caller decides which payload layout the report writes.
CGNalResSourceDeInitJob::CGNalResSourceDeInitJob(IGNetServices* ns, IGNalResTrigger& trigger, CGNalResource& r,
                                                 tZyUInt32 event, tZyUInt16 label)
    : CGNalResJob("CGNalResSourceDeInitJob", ns, trigger, r, ERR_SOURCE_DEINIT), mEvent(event), mLabel(label)
{
    addDeInitSteps(*this, r);
}

void CGNalResSourceDeInitJob::report()
{
    CZyByteStream out;
    // A deallocation is identified by its label at the end and not by a resource ID at the start,
    // the same layout that CGNalResDeallocateChannelsJob writes. Success for label 0x0105 without
    // extra information gives 00, 00 00 00, 01 05.
    if (mEvent != GNalTypes::EVENT_DeallocateChannelsComplete)
        put32le(out, mResource.getID());
    put8(out, statusByte("CGNalResSourceDeInitJob::destroy - Unknown status value status = 0x%x!"));
    writeOutcome(out, errorCode());
    if (mEvent == GNalTypes::EVENT_DeallocateChannelsComplete)
        putLabel(out, mLabel);
    traceDbg(mName, out);
    raise(mEvent, out);
}

CGNalResSinkDeInitJob::CGNalResSinkDeInitJob(IGNetServices* ns, IGNalResTrigger& trigger, CGNalResource& r,
                                             tZyUInt32 event)
    : CGNalResJob("CGNalResSinkDeInitJob", ns, trigger, r, ERR_SINK_DEINIT), mEvent(event)
{
    addDeInitSteps(*this, r);
}

void CGNalResSinkDeInitJob::report()
{
    // With event 0 the job works silently; the mute handler uses this when it removes the sink of
    // a dropped source.
    if (!mEvent)
    {
        CZyTraceScope(sJobTrace).sendMessage("CGNalResSinkDeInitJob::destroy: No information for application");
        return;
    }
    CZyByteStream out;
    put32le(out, mResource.getID());
    put8(out, statusByte("CGNalResSinkDeInitJob::destroy: Unexpected Status with Value %d"));
    writeOutcome(out, errorCode());
    traceDbg(mName, out);
    raise(mEvent, out);
}

// ---- socket jobs

bool CGNalResSocketsJob::matches(CGNalResSocket const& s, tZyUInt32 kind, tZyUInt32 dataType)
{
    // A skipped socket never matches, not even when both kind and data type are left open.
    if (s.getKind() == SGNsSocket::KIND_SKIPPED)
        return false;
    return (kind == CGNalResManager::ANY_KIND || s.getKind() == kind) &&
           (dataType == CGNalResManager::ANY_DATA_TYPE || s.ns.dataType == dataType);
}

CGNalResSocketsJob::CGNalResSocketsJob(char const* name, IGNetServices* ns, IGNalResTrigger& trigger, CGNalResource& r,
                                       tZyUInt32 kind, tZyUInt32 dataType)
    : CGNalResJob(name, ns, trigger, r, ERR_NONE), mKind(kind), mDataType(dataType)
{
}

CGNalResSocketsJob* CGNalResSocketsJob::create(bool destroyJob, IGNetServices* ns, IGNalResTrigger& trigger,
                                               CGNalResource& r, tZyUInt32 kind, tZyUInt32 dataType)
{
    // The matching steps are added in the constructors, so the count below already tells whether
    // there is anything to do. Steps for the partitioner are added only when the job starts and do
    // not count here.
    CGNalResSocketsJob* job =
        destroyJob ? static_cast<CGNalResSocketsJob*>(new CGNalResDestroySocketsJob(ns, trigger, r, kind, dataType))
                   : new CGNalResCreateSocketsJob(ns, trigger, r, kind, dataType);
    if (job->getSubJobCount() == 0)
    {
        delete job;
        // Callers have to expect nullptr when no socket matches; otherwise the new job is theirs
        // to queue.
        return nullptr;
    }
    return job;
}

CGNalResCreateSocketsJob::CGNalResCreateSocketsJob(IGNetServices* ns, IGNalResTrigger& trigger, CGNalResource& r,
                                                   tZyUInt32 kind, tZyUInt32 dataType)
    : CGNalResSocketsJob("CGNalResCreateSocketsJob", ns, trigger, r, kind, dataType)
{
    for (CGNalResSocket* s : r.getSockets())
        if (matches(*s, kind, dataType))
        {
            addCreate(*s);
            addConfigure(*s);
        }
}

// Lets the partitioner of the resource add its own steps for the matching sockets, to allocate or
// to release them. A resource without a partitioner needs none.
void CGNalResSocketsJob::addPartitionerSubJobs(bool allocate)
{
    // The start hook runs again after a wait on the first sub-job: once only.
    if (mPartitionerDone || !mResource.partitioner)
        return;
    mPartitionerDone = true;
    for (CGNalResSocket* s : mResource.getSockets())
        if (matches(*s, mKind, mDataType))
        {
            if (allocate)
                mResource.partitioner->addSubJobsToAllocateSocket(*this, *s);
            else
                mResource.partitioner->addSubJobsToReleaseSocket(*this, *s);
        }
}

void CGNalResCreateSocketsJob::startHook()
{
    addPartitionerSubJobs(true);
}

// Raises no event; only the creation of sockets selected with data type 1 leaves a trace.
void CGNalResCreateSocketsJob::report()
{
    if (mDataType == 1 && mStatus == ST_SUCCESS)
    {
        CZyTraceScope t(sJobTrace);
        t.sendMessage("CGNalResCreateSocketsJob::destroy: MOST::InicPacketSocket created");
        t.sendMessage("MARKER MOST::AsynchronChannelConnected");
    }
}

CGNalResDestroySocketsJob::CGNalResDestroySocketsJob(IGNetServices* ns, IGNalResTrigger& trigger, CGNalResource& r,
                                                     tZyUInt32 kind, tZyUInt32 dataType)
    : CGNalResSocketsJob("CGNalResDestroySocketsJob", ns, trigger, r, kind, dataType)
{
    for (CGNalResSocket* s : r.getSockets())
        if (matches(*s, kind, dataType))
            addDestroy(*s);
}

// Release steps that go in through addPartitionDestroy are put in front, so partition sockets are
// destroyed before the sockets listed by the constructor.
void CGNalResDestroySocketsJob::startHook()
{
    addPartitionerSubJobs(false);
}

void CGNalResDestroySocketsJob::report()
{
    if (mDataType == 1 && mStatus == ST_SUCCESS)
    {
        CZyTraceScope t(sJobTrace);
        t.sendMessage("CGNalResDestroySocketsJob::destroy: MOST::InicPacketSocket destroyed");
        t.sendMessage("MARKER MOST::AsynchronChannelDisConnected");
    }
}

// ---- single-step jobs

tZyUInt32 CGNalResSingleJob::execute(CGJobExecutor& executor)
{
    // A single-step job has no retries. Without net services it fails here, which is why the issue
    // methods can use mNs without a check of their own.
    if (mStatus == ST_NEW)
        return started(mNs ? issue() : tZyUInt32(ST_FAILURE), executor);
    if (mStatus == ST_WAITING)
    {
        // Called again before the answer came: the job is parked once more and the request is not
        // repeated.
        setWaitContext(&executor);
        return 0;
    }
    return 1;
}

// Same order as for the multi-step jobs: the report needs the job's data, the sign-off needs its
// address, and the delete ends its life.
void CGNalResSingleJob::destroy()
{
    report();
    end();
    delete this;
}

CGNalResDeallocateChannelsJob::CGNalResDeallocateChannelsJob(IGNetServices* ns, IGNalResTrigger& trigger,
                                                             tZyUInt16 label)
    : CGNalResSingleJob("CGNalResDeallocateChannelsJob", ns, trigger), mLabel(label)
{
    CZyTraceScope(sJobTrace).sendFormattedMessage(
        "CGNalResDeallocateChannelsJob::create Deallocate channels Job ConnectionLabel = 0x%x", unsigned(label));
}

tZyUInt32 CGNalResDeallocateChannelsJob::issue()
{
    CZyTraceScope(sJobTrace).sendFormattedMessage("CGNalResDeallocateChannelsJob::execute ConnectionLabel = %x",
                                                  unsigned(mLabel));
    return mNs->deallocateChannels(mLabel, this);
}

void CGNalResDeallocateChannelsJob::onNsDeallocateChannelsStatus(tZyUInt32 status, CZyByteStream const& info)
{
    CZyTraceScope(sJobTrace).sendMessage("CGNalResDeallocateChannelsJob::onNsDeallocateChannelsStatus");
    complete(status, &info);
}

void CGNalResDeallocateChannelsJob::report()
{
    CZyTraceScope(sJobTrace).sendMessage("CGNalResDeallocateChannelsJob::destroy");
    CZyByteStream out;
    put8(out, statusByte("CGNalResDeallocateChannelsJob::destroy - Unknown status value status = 0x%x!"));
    // The error code is the one for a source deinit, so the application reads this payload like
    // that of a deallocation done by CGNalResSourceDeInitJob.
    writeOutcome(out, mNs ? mNs->getSourceDeInitError(0, 0) : tZyUInt8(0));
    putLabel(out, mLabel);
    traceDbg(mName, out);
    raise(GNalTypes::EVENT_DeallocateChannelsComplete, out);
}

CGNalResSetMuteModeJob::CGNalResSetMuteModeJob(IGNetServices* ns, IGNalResTrigger& trigger, tZyUInt8 value)
    : CGNalResSingleJob("CGNalResSetMuteModeJob", ns, trigger), mValue(value)
{
    CZyTraceScope(sJobTrace).sendMessage("CGNalResSetMuteModeJob::create MuteMode Job");
}

tZyUInt32 CGNalResSetMuteModeJob::issue()
{
    CZyTraceScope(sJobTrace).sendFormattedMessage("CGNalResSetMuteModeJob::execute MuteMode = %x", unsigned(mValue));
    return mNs->setMuteMode(mValue, this);
}

void CGNalResSetMuteModeJob::onNsMuteModeStatus(tZyUInt32 status)
{
    complete(status, nullptr);
}

// Setting the mute mode ends without an event; the status is not passed on.
void CGNalResSetMuteModeJob::report()
{
    CZyTraceScope(sJobTrace).sendMessage("CGNalResSetMuteModeJob::destroy");
}

CGNalResSetBoundaryJob::CGNalResSetBoundaryJob(IGNetServices* ns, IGNalResTrigger& trigger, tZyUInt32 boundary)
    : CGNalResSingleJob("CGNalResSetBoundaryJob", ns, trigger), mBoundary(boundary)
{
    CZyTraceScope(sJobTrace).sendMessage("CGNalResSetBoundaryJob::create Boundary Job");
}

tZyUInt32 CGNalResSetBoundaryJob::issue()
{
    CZyTraceScope(sJobTrace).sendFormattedMessage("CGNalResSetBoundaryJob::execute Boundary = %x", unsigned(mBoundary));
    return mNs->setBoundary(tZyUInt8(mBoundary), this);
}

void CGNalResSetBoundaryJob::onNsBoundaryStatus(tZyUInt32 status)
{
    complete(status, nullptr);
}

void CGNalResSetBoundaryJob::report()
{
    CZyTraceScope(sJobTrace).sendMessage("CGNalResSetBoundaryJob::destroy");
    CZyByteStream out;
    // The payload is the raw status in one byte, not the 0 or 2 that statusByte would give.
    put8(out, tZyUInt8(mStatus));
    raise(GNalTypes::EVENT_SetBoundaryComplete, out);
}

CGNalResPortJob::CGNalResPortJob(IGNetServices* ns, IGNalResTrigger& trigger, CGNalResPort& port)
    : CGNalResSingleJob("CGNalResPortJob", ns, trigger), mPort(port)
{
    CZyTraceScope(sJobTrace).sendMessage("CGNalResPortJob::create - create port job");
}

char const* CGNalResPortJob::portName() const
{
    return mPort.getKind() == 0 ? "INIC" : "UNKNOWN";
}

tZyUInt32 CGNalResPortJob::execute(CGJobExecutor& executor)
{
    // A port job that already has its result only leaves this trace; the base method then returns
    // 1 without opening the port again.
    if (mStatus != ST_NEW && mStatus != ST_WAITING)
        CZyTraceScope(sJobTrace).sendMessage("CGNalResPortJob::execute - port was already tried to open");
    return CGNalResSingleJob::execute(executor);
}

tZyUInt32 CGNalResPortJob::issue()
{
    CZyTraceScope(sJobTrace).sendFormattedMessage("CGNalResPortJob::execute - open %s port", portName());
    return mNs->openPort(this);
}

void CGNalResPortJob::onNsPortStatus(tZyUInt32 status)
{
    complete(status, nullptr);
}

void CGNalResPortJob::report()
{
    CZyTraceScope(sJobTrace).sendFormattedMessage("CGNalResPortJob::destroy - %s port", portName());
}

CGNalResPartitionerJob::CGNalResPartitionerJob(IGNetServices* ns, IGNalResTrigger& trigger,
                                               CGNalResPartitioner& partitioner)
    : CGNalResJobBase("CGNalResPartitionerJob", ns, trigger), mPartitioner(partitioner)
{
    // The loop in execute goes on only while the status is success, so the job has to start with
    // it, not as new like the others.
    mStatus = ST_SUCCESS;
}

// Requests the partition sockets one after the other. While one is outstanding the job is parked;
// a successful answer lets the next call continue at mNext. If the second of three answers is a
// failure, the loop ends and the third socket is not requested.
tZyUInt32 CGNalResPartitionerJob::execute(CGJobExecutor& executor)
{
    CZyTraceScope t(sJobTrace);
    if (!mNs)
    {
        mStatus = ST_FAILURE;
        return 1;
    }
    std::vector<CGNalResPartitioner::SPartSocket>& sockets = mPartitioner.getSockets();
    while (mStatus == ST_SUCCESS)
    {
        if (!mTraced)
        {
            t.sendFormattedMessage("CGNalResPartitionerJob::execute - %i sockets)", int(sockets.size()));
            mTraced = true;
        }
        if (mNext >= sockets.size())
            return 1;
        t.sendFormattedMessage("CGNalResPartitionerJob::execute - create socket %i", int(mNext));
        // The index moves on before the answer is in, so the call after a wait starts with the
        // next socket and does not create the same one twice.
        tZyUInt32 r = mNs->createPartitionSocket(sockets[mNext++].ns, this);
        ++mDone;
        if (r == ST_WAITING)
        {
            mStatus = ST_WAITING;
            setWaitContext(&executor);
            return 0;
        }
    }
    return 1;
}

void CGNalResPartitionerJob::onNsSocketStatus(tZyUInt32 status, CZyByteStream const&)
{
    complete(status, nullptr);
}

// Nothing is reported to the application; the trace shows how many sockets were requested, whether
// or not their creation succeeded.
void CGNalResPartitionerJob::destroy()
{
    CZyTraceScope(sJobTrace).sendFormattedMessage("CGNalResPartitionerJob::destroy - %i of %i sockets processed)",
                                                  int(mDone), int(mPartitioner.getSockets().size()));
    end();
    delete this;
}

CGNalResSetMuteConnectionJob::CGNalResSetMuteConnectionJob(IGNetServices* ns, CGNalResManager& manager,
                                                           tZyUInt8 connectionID, bool mute)
    : CGNalResSingleJob("CGNalResSetMuteConnectionJob", ns, manager.getTrigger()), mManager(manager),
      mConnectionID(connectionID), mMute(mute)
{
}

tZyUInt32 CGNalResSetMuteConnectionJob::issue()
{
    CZyTraceScope(sJobTrace).sendFormattedMessage("CGNalResSetMuteConnectionJob::execute Mute on ID=%d ",
                                                  int(mConnectionID));
    // The job serves both directions, and each of them answers through its own callback; both
    // callbacks end in answered.
    return mMute ? mNs->muteConnection(mConnectionID, this) : mNs->demuteConnection(mConnectionID, this);
}

// Only a success takes the pass of the mute handler further. After a failure the handler is not
// called, so no further job is queued from here, and this one ends with its failed status.
void CGNalResSetMuteConnectionJob::answered(tZyUInt32 status)
{
    // The handler's next step may queue the next job; this one still waits.
    if (status == ST_SUCCESS)
        mManager.IntelligentMuteHandler(mNs, CGNalResManager::imCONNECTION_DONE, 0, nullptr);
    complete(status, nullptr);
}

void CGNalResSetMuteConnectionJob::onNsMuteConnectionStatus(tZyUInt32 status)
{
    CZyTraceScope(sJobTrace).sendFormattedMessage("CGNalResSetMuteConnectionJob::onNsMuteConnectionStatus Status=0x%X",
                                                  unsigned(status));
    answered(status);
}

void CGNalResSetMuteConnectionJob::onNsDeMuteConnectionStatus(tZyUInt32 status)
{
    CZyTraceScope(sJobTrace).sendFormattedMessage(
        "CGNalResSetMuteConnectionJob::onNsDeMuteConnectionStatus Status=0x%X", unsigned(status));
    answered(status);
}
