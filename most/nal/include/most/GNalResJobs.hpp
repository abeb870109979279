#ifndef MOST_GNALRESJOBS_HPP
#define MOST_GNALRESJOBS_HPP

// The resource jobs: single-step jobs issue one NetServices operation,
// multi-step jobs (CGNalResJob) work through sub-jobs, one operation each.
// Answers arrive through the status listener in the NAL thread; a job's end
// reports a NAL event through the trigger.
#include <most/GNalResManager.hpp>

#include <corekit/ZyByteStream.hpp>

#include <string>
#include <vector>

class CGNalResJobBase : public CGJobBase, public IGNsStatusListener
{
public:
    enum Status : tZyUInt32
    {
        ST_SUCCESS = 0,
        ST_WAITING = 1,
        ST_FAILURE = 3,
        ST_NEW = 6,
        ST_RETRY = 7
    };

    CGNalResJobBase(char const* name, IGNetServices* ns, IGNalResTrigger& trigger);

    void onNsSocketStatus(tZyUInt32 status, CZyByteStream const& info) override;
    void onNsConnectStatus(tZyUInt32 status, CZyByteStream const& info, tZyUInt8 connectionID) override;
    void onNsPortStatus(tZyUInt32 status) override;
    void onNsBoundaryStatus(tZyUInt32 status) override;
    void onNsMuteModeStatus(tZyUInt32 status) override;
    void onNsMuteConnectionStatus(tZyUInt32 status) override;
    void onNsDeMuteConnectionStatus(tZyUInt32 status) override;
    void onNsGetSourceStatus(tZyUInt32 status) override;
    void onNsDeallocateChannelsStatus(tZyUInt32 status, CZyByteStream const& info) override;

    tZyUInt32 getStatus() const { return mStatus; }
    char const* getName() const { return mName; }

protected:
    void unexpected(char const* callback);
    // Stores the answer and wakes the executor that waits for it.
    void complete(tZyUInt32 status, CZyByteStream const* info);
    // Takes an operation's result unless an answer came inside the call.
    tZyUInt32 started(tZyUInt32 result, CGJobExecutor& executor);
    void raise(tZyUInt32 type, CZyByteStream const& data);
    // The common end: the back end forgets the listener, the job goes.
    void end();
    // Status byte and info of a completion payload; code is the NetServices
    // error code of the job's class.
    void writeOutcome(CZyByteStream& out, tZyUInt8 code);
    tZyUInt8 statusByte(char const* unexpectedText);

    char const* mName;
    IGNetServices* mNs;
    IGNalResTrigger& mTrigger;
    tZyUInt32 mStatus = ST_NEW;
    CZyByteStream mInfo;
};

class CGNalResJob;

class CGNalResSubJob
{
public:
    explicit CGNalResSubJob(CGNalResJob& job) : mJob(job) {}
    virtual ~CGNalResSubJob() {}
    virtual tZyUInt32 run() = 0;
    // The connect answer's id.
    virtual void onConnectID(tZyUInt8) {}

protected:
    CGNalResJob& mJob;
};

class CGNalResJob : public CGNalResJobBase
{
public:
    enum ErrorClass
    {
        ERR_SOURCE_INIT,
        ERR_SOURCE_DEINIT,
        ERR_SINK_INIT,
        ERR_SINK_DEINIT,
        ERR_NONE
    };

    CGNalResJob(char const* name, IGNetServices* ns, IGNalResTrigger& trigger, CGNalResource& resource,
                ErrorClass errorClass);
    ~CGNalResJob() override;

    tZyUInt32 execute(CGJobExecutor& executor) override;
    void destroy() override;
    tZyUInt32 isReady() override;
    tZyUInt32 hasNextStep() override;

    void onNsSocketStatus(tZyUInt32 status, CZyByteStream const& info) override;
    void onNsConnectStatus(tZyUInt32 status, CZyByteStream const& info, tZyUInt8 connectionID) override;
    void onNsGetSourceStatus(tZyUInt32 status) override;

    void append(CGNalResSubJob* sub) { mSubJobs.push_back(sub); }
    void prepend(CGNalResSubJob* sub) { mSubJobs.insert(mSubJobs.begin(), sub); }
    size_t getSubJobCount() const { return mSubJobs.size(); }
    CGNalResource& getResource() { return mResource; }
    IGNetServices* getNs() { return mNs; }

    // Sub-job builders.
    void addCreate(CGNalResSocket& socket);
    void addConfigure(CGNalResSocket& socket);
    void addDestroy(CGNalResSocket& socket);
    void addConnect();
    void addDisconnect();
    void addSetRelated(CGNalResource* source);
    void addError(char const* text);
    void addRemoteGetSource(tZyUInt16 label);
    void addPartitionCreate(CGNalResPartitioner::SPartSocket& socket);
    void addPartitionDestroy(CGNalResPartitioner::SPartSocket& socket);

protected:
    virtual void startHook() {}
    // Writes and raises the completion event.
    virtual void report() {}
    tZyUInt8 errorCode();

    size_t mIndex = 0;
    std::vector<CGNalResSubJob*> mSubJobs;
    CGNalResource& mResource;
    ErrorClass mErrorClass;
};

class CGNalResSourceInitJob : public CGNalResJob
{
public:
    // A non-null error makes the job fail at its first step.
    CGNalResSourceInitJob(IGNetServices* ns, IGNalResTrigger& trigger, CGNalResource& resource, char const* error);

protected:
    void report() override;
};

class CGNalResSinkInitJob : public CGNalResJob
{
public:
    CGNalResSinkInitJob(IGNetServices* ns, IGNalResTrigger& trigger, CGNalResource& sink, CGNalResource* source,
                        char const* error);

protected:
    void report() override;

private:
    CGNalResource* mSource;
};

class CGNalResSourceDeInitJob : public CGNalResJob
{
public:
    // event EVENT_SourceDeInitComplete, or EVENT_DeallocateChannelsComplete with the label.
    CGNalResSourceDeInitJob(IGNetServices* ns, IGNalResTrigger& trigger, CGNalResource& resource, tZyUInt32 event,
                            tZyUInt16 label = 0xFFFF);

protected:
    void report() override;

private:
    tZyUInt32 mEvent;
    tZyUInt16 mLabel;
};

class CGNalResSinkDeInitJob : public CGNalResJob
{
public:
    // event EVENT_SinkDeInitComplete, or 0 for none (the intelligent mute handler).
    CGNalResSinkDeInitJob(IGNetServices* ns, IGNalResTrigger& trigger, CGNalResource& resource, tZyUInt32 event);

protected:
    void report() override;

private:
    tZyUInt32 mEvent;
};

class CGNalResSocketsJob : public CGNalResJob
{
public:
    // A job that finds no matching socket is not made: create() gives null.
    static CGNalResSocketsJob* create(bool destroyJob, IGNetServices* ns, IGNalResTrigger& trigger,
                                      CGNalResource& resource, tZyUInt32 kind, tZyUInt32 dataType);
    static bool matches(CGNalResSocket const& socket, tZyUInt32 kind, tZyUInt32 dataType);

protected:
    CGNalResSocketsJob(char const* name, IGNetServices* ns, IGNalResTrigger& trigger, CGNalResource& resource,
                       tZyUInt32 kind, tZyUInt32 dataType);
    // Placeholders of the partitioner around the matching MLB sockets.
    void addPartitionerSubJobs(bool allocate);
    tZyUInt32 mKind;
    tZyUInt32 mDataType;
    bool mPartitionerDone = false;
};

class CGNalResCreateSocketsJob : public CGNalResSocketsJob
{
public:
    CGNalResCreateSocketsJob(IGNetServices* ns, IGNalResTrigger& trigger, CGNalResource& resource, tZyUInt32 kind,
                             tZyUInt32 dataType);

protected:
    void startHook() override;
    void report() override;
};

class CGNalResDestroySocketsJob : public CGNalResSocketsJob
{
public:
    CGNalResDestroySocketsJob(IGNetServices* ns, IGNalResTrigger& trigger, CGNalResource& resource, tZyUInt32 kind,
                              tZyUInt32 dataType);

protected:
    void startHook() override;
    void report() override;
};

// Single-step jobs.
class CGNalResSingleJob : public CGNalResJobBase
{
public:
    using CGNalResJobBase::CGNalResJobBase;
    tZyUInt32 execute(CGJobExecutor& executor) override;
    void destroy() override;

protected:
    virtual tZyUInt32 issue() = 0;
    virtual void report() {}
};

class CGNalResDeallocateChannelsJob : public CGNalResSingleJob
{
public:
    CGNalResDeallocateChannelsJob(IGNetServices* ns, IGNalResTrigger& trigger, tZyUInt16 label);
    void onNsDeallocateChannelsStatus(tZyUInt32 status, CZyByteStream const& info) override;

protected:
    tZyUInt32 issue() override;
    void report() override;

private:
    tZyUInt16 mLabel;
};

class CGNalResSetMuteModeJob : public CGNalResSingleJob
{
public:
    CGNalResSetMuteModeJob(IGNetServices* ns, IGNalResTrigger& trigger, tZyUInt8 value);
    void onNsMuteModeStatus(tZyUInt32 status) override;

protected:
    tZyUInt32 issue() override;
    void report() override;

private:
    tZyUInt8 mValue;
};

class CGNalResSetBoundaryJob : public CGNalResSingleJob
{
public:
    CGNalResSetBoundaryJob(IGNetServices* ns, IGNalResTrigger& trigger, tZyUInt32 boundary);
    void onNsBoundaryStatus(tZyUInt32 status) override;

protected:
    tZyUInt32 issue() override;
    void report() override;

private:
    tZyUInt32 mBoundary;
};

class CGNalResPortJob : public CGNalResSingleJob
{
public:
    CGNalResPortJob(IGNetServices* ns, IGNalResTrigger& trigger, CGNalResPort& port);
    tZyUInt32 execute(CGJobExecutor& executor) override;
    void onNsPortStatus(tZyUInt32 status) override;

protected:
    tZyUInt32 issue() override;
    void report() override;

private:
    char const* portName() const;
    CGNalResPort& mPort;
};

class CGNalResSetMuteConnectionJob : public CGNalResSingleJob
{
public:
    CGNalResSetMuteConnectionJob(IGNetServices* ns, CGNalResManager& manager, tZyUInt8 connectionID, bool mute);
    void onNsMuteConnectionStatus(tZyUInt32 status) override;
    void onNsDeMuteConnectionStatus(tZyUInt32 status) override;

protected:
    tZyUInt32 issue() override;

private:
    void answered(tZyUInt32 status);
    CGNalResManager& mManager;
    tZyUInt8 mConnectionID;
    bool mMute;
};

class CGNalResPartitionerJob : public CGNalResJobBase
{
public:
    CGNalResPartitionerJob(IGNetServices* ns, IGNalResTrigger& trigger, CGNalResPartitioner& partitioner);
    tZyUInt32 execute(CGJobExecutor& executor) override;
    void destroy() override;
    void onNsSocketStatus(tZyUInt32 status, CZyByteStream const& info) override;

private:
    CGNalResPartitioner& mPartitioner;
    size_t mNext = 0;
    size_t mDone = 0;
    bool mTraced = false;
};

#endif
