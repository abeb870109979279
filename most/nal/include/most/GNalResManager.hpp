#ifndef MOST_GNALRESMANAGER_HPP
#define MOST_GNALRESMANAGER_HPP

// The NAL's streaming resources (local paths between an MLB or streaming
// port and the ring, built from sockets) and the job queue in which every
// change to them runs, one job at a time, in the NAL thread.
#include <most/GJobExecutor.hpp>
#include <most/IGNetServices.hpp>

#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyTypes.hpp>

#include <string>
#include <vector>

// What the resource manager needs of the NAL.
class IGNalResTrigger
{
public:
    virtual ~IGNalResTrigger() {}
    // Wake the NAL thread so that it calls runJobs().
    virtual void triggerNal() = 0;
    // Raise a NAL event (GNalTypes) with its payload.
    virtual void raiseNalEvent(tZyUInt32 type, CZyByteStream const& data) = 0;
    // The NetServices capability query (7: connection labels).
    virtual tZyUInt32 getNsCapability(tZyUInt32 number) = 0;
};

// The values of the NAL configuration the resources read.
struct SGNalResConfig
{
    tZyUInt8 totalQuadlets = 0;
    tZyUInt8 byteCount1 = 0;
    tZyUInt8 byteCount2 = 0;
    tZyUInt32 count1 = 0;
    tZyUInt32 count2 = 0;
    tZyUInt32 mlbFrameSize = 0;
    tZyUInt8 audioFromMost = 0;
    tZyUInt32 muteMode = 0;
    tZyUInt16 intelligentMute = 0;
};

// One socket of a resource. Its channel list is ns.channels: the first byte
// is the connection label's low byte or the first channel, 0xFF while none.
class CGNalResSocket
{
public:
    CGNalResSocket(tZyUInt32 kind, tZyUInt32 dataType, tZyUInt32 direction, tZyUInt8 bandwidth, tZyUInt8 listSize,
                   tZyUInt8 interface = 0);
    virtual ~CGNalResSocket() {}
    // Clears the connection data (handle, label, channels).
    virtual void reset();

    tZyUInt32 getKind() const { return ns.kind; }
    tZyUInt8 getFirstByte() const { return ns.channels.empty() ? tZyUInt8(0xFF) : ns.channels[0]; }
    tZyUInt8 getListSize() const { return mListSize; }
    tZyUInt8 getInterface() const { return mInterface; }

    SGNsSocket ns;
    tZyUInt8 packetBandwidth = 0;

private:
    tZyUInt8 mListSize;
    tZyUInt8 mInterface;
};

class CGNalResPartitioner;

class CGNalResource
{
public:
    CGNalResource(tZyUInt32 id, tZyUInt8 bandwidth);
    ~CGNalResource();
    CGNalResource(CGNalResource const&) = delete;
    CGNalResource& operator=(CGNalResource const&) = delete;

    // Takes the socket. Socket 0 is the input, 1 the output.
    void addSocket(CGNalResSocket* socket) { mSockets.push_back(socket); }
    std::vector<CGNalResSocket*> const& getSockets() const { return mSockets; }
    CGNalResSocket* getInput() const { return mSockets.empty() ? nullptr : mSockets[0]; }
    CGNalResSocket* getOutput() const { return mSockets.size() < 2 ? nullptr : mSockets[1]; }
    bool isMostSink() const { return getInput() && getInput()->getKind() == SGNsSocket::KIND_MOST; }
    bool isMostSource() const { return getOutput() && getOutput()->getKind() == SGNsSocket::KIND_MOST; }
    // "{'id', bw=n}", the text of every job trace.
    char const* getText();

    tZyUInt32 getID() const { return mID; }
    tZyUInt8 getBandwidth() const { return mBandwidth; }

    CGNalResPartitioner* partitioner = nullptr;
    tZyUInt16 fblockKey = 0xFFFF;
    CGNalResource* related = nullptr;
    tZyUInt8 connectionID = 0xFF;
    tZyUInt8 muteStatus = 0;

private:
    std::vector<CGNalResSocket*> mSockets;
    tZyUInt8 mBandwidth;
    tZyUInt32 mID;
    char* mText = nullptr;
};

// A port the NAL opens on network ready; kind 0 is the INIC port.
class CGNalResPort
{
public:
    explicit CGNalResPort(tZyUInt32 kind) : mKind(kind) {}
    virtual ~CGNalResPort() {}
    tZyUInt32 getKind() const { return mKind; }

private:
    tZyUInt32 mKind;
};

class CGNalResJob;

// Placeholder sockets that hold MLB bandwidth while no real MLB socket uses it.
class CGNalResPartitioner
{
public:
    struct SPartSocket
    {
        SGNsSocket ns; // ns.handle 0xFF: free
        tZyUInt8 channel = 0;
        tZyUInt8 interface = 0;
    };

    void addSocket(tZyUInt8 channel, tZyUInt8 interface);
    std::vector<SPartSocket>& getSockets() { return mSockets; }
    // Before an MLB socket is created: its placeholders are destroyed first.
    void addSubJobsToAllocateSocket(CGNalResJob& job, CGNalResSocket& socket);
    // After an MLB socket is destroyed: placeholders take its bandwidth again.
    void addSubJobsToReleaseSocket(CGNalResJob& job, CGNalResSocket& socket);

private:
    std::vector<SPartSocket> mSockets;
};

class CGNalResManager : public IGJobExecutorOwner
{
public:
    // The job executor's retry timer is the NAL's; it calls onJobTimeout.
    class IRetryTimer
    {
    public:
        virtual ~IRetryTimer() {}
        virtual void startRetryTimer(tZyUInt32 ms) = 0;
    };

    struct SResourceConfig
    {
        tZyUInt32 id;
        tZyUInt8 bandwidth;
        tZyUInt8 inType;
        tZyUInt8 outType;
    };

    enum
    {
        MAX_RESOURCES = 64,
        MAX_SOCKETS = 8,
        ANY_KIND = 5,
        ANY_DATA_TYPE = 6
    };

    CGNalResManager(SGNalResConfig const& config, IGNalResTrigger& trigger, IRetryTimer* timer = nullptr);
    ~CGNalResManager() override;
    CGNalResManager(CGNalResManager const&) = delete;
    CGNalResManager& operator=(CGNalResManager const&) = delete;

    // Registration: the manager takes the objects. False when a bound is hit.
    bool addResource(CGNalResource* resource);
    void addPort(CGNalResPort* port) { mPorts.push_back(port); }
    void addResourceName(tZyUInt32 id, char const* name, tZyUInt32 type);
    void setPartitioner(CGNalResPartitioner* partitioner);
    // Reads the resource table; a missing file registers nothing. The number
    // of lines refused.
    unsigned int loadResourceTable(char const* path);

    tZyUInt32 addGetSourceJob(IGNetServices* ns, tZyUInt32 id, tZyUInt32 length, tZyUInt8 const* data,
                              CZyBuffer const& additional);
    tZyUInt32 addGetSinkJob(IGNetServices* ns, tZyUInt32 id, tZyUInt32 length, tZyUInt8 const* data);
    tZyUInt32 addReleaseResourceJob(IGNetServices* ns, tZyUInt32 id);
    tZyUInt32 addReleaseSinkJob(IGNetServices* ns, tZyUInt32 id);
    void addDeallocateChannelsJob(IGNetServices* ns, tZyUInt16 label);
    void addSetBoundaryJob(IGNetServices* ns, tZyUInt32 boundary);
    void addSetMuteModeJob(IGNetServices* ns);
    void addPortJobs(IGNetServices* ns);
    void addPartitionerJob(IGNetServices* ns);
    void addDestroySocketsJobs(IGNetServices* ns, tZyUInt32 kind, tZyUInt32 dataType);
    void addCreateSocketsJobs(IGNetServices* ns, tZyUInt32 kind, tZyUInt32 dataType);
    void addCreatePacketJobs(IGNetServices* ns, tZyUInt8 syncBandwidth);
    void cancelAllJobs();
    void runJobs();
    void onJobTimeout();
    void cleanupSockets(tZyUInt32 type);

    CGNalResource* getResourceID(tZyUInt32 id);
    char const* getResHandle(tZyUInt32 id);
    tZyUInt32 getResId(char const* name);
    tZyUInt32 getResourceNameType(tZyUInt32 id);
    tZyUInt32 getSourceHandle(tZyUInt8 label, CZyByteStream& out);
    void requestResourceConfig(std::vector<SResourceConfig>& out);
    tZyUInt8 getPacketBandwidth(tZyUInt8 syncBandwidth);
    CGNalResource* searchRelatedResource(CGNalResource& sink);

    // The intelligent mute handler's events.
    enum IMuteEvent
    {
        imINIT = 0,
        imNET_ON = 1,
        imNET_OFF = 2,
        imNET_Unlock = 3,
        imNET_Stablelock = 4,
        imSYSTEMSTATE_NOT_OK = 5,
        imSYSTEMSTATE_OK = 6,
        imPROTECTED_MODE = 7,
        imATTACH_MODE = 8,
        imScDemute = 9,
        imCONNECTION_DONE = 10,
        imERR_PIN_RISING = 11,
        imSourceDrop = 12,
        imSourceAvailable = 14
    };
    // Mutes and demutes the MOST sinks' connections from the network state
    // and the INIC's connection-validity mask; off while the configuration's
    // switch is 0.
    void IntelligentMuteHandler(IGNetServices* ns, tZyUInt32 event, tZyUInt32 length, tZyUInt8 const* data);
    CGNalResource* getMostSink(tZyUInt8 connectionID);
    CGNalResource* searchNextMostSink(CGNalResource* sink);
    bool nalResConnectionValid(tZyUInt8 connectionID, tZyUInt32 length, tZyUInt8 const* mask);
    void MPIF_MuteSpeaker(bool mute);
    tZyUInt32 destroyInvalidConnectionId(IGNetServices* ns, tZyUInt8 connectionID);

    std::vector<CGNalResource*> const& getResources() const { return mResources; }
    CGJobExecutor& getExecutor() { return mExecutor; }
    // The trigger the jobs get: it drops the reports of cancelled jobs.
    IGNalResTrigger& getTrigger() { return mGate; }
    SGNalResConfig const& getConfig() const { return mConfig; }

    // IGJobExecutorOwner
    void onJobExecutorTrigger() override;
    void onJobExecutorStartRetryTimer(tZyUInt32 retryTime) override;

private:
    struct SName
    {
        tZyUInt32 id;
        std::string name;
        tZyUInt32 type;
    };
    void queue(CGJobBase* job);
    bool loadLine(std::string const& text);

    class CGate : public IGNalResTrigger
    {
    public:
        explicit CGate(IGNalResTrigger& nal) : mNal(nal) {}
        void triggerNal() override { mNal.triggerNal(); }
        void raiseNalEvent(tZyUInt32 type, CZyByteStream const& data) override
        {
            if (!cancelling)
                mNal.raiseNalEvent(type, data);
        }
        tZyUInt32 getNsCapability(tZyUInt32 number) override { return mNal.getNsCapability(number); }
        bool cancelling = false;

    private:
        IGNalResTrigger& mNal;
    };

    CGJobExecutor mExecutor;
    CGate mGate;
    IGNalResTrigger& mTrigger;
    IRetryTimer* mTimer;
    std::vector<CGNalResource*> mResources;
    std::vector<CGNalResPort*> mPorts;
    CGNalResPartitioner* mPartitioner = nullptr;
    tZyUInt8 mFlag1 = 0;
    tZyUInt8 mFlag2 = 0;
    std::vector<SName> mNames;
    SGNalResConfig mConfig;

    void addMuteConnectionJob(IGNetServices* ns, tZyUInt8 connectionID, bool mute);
    bool contains(CGNalResource* resource) const;

    // The intelligent mute handler's state, one per manager.
    tZyUInt32 mIState = 0;
    tZyInt32 mICounter = 0;
    // None pending: a 0 would remove connection 0's sink at the first pass.
    tZyUInt8 mIDropHandle = 0xFF;
    tZyUInt8 mINetOn = 0;
    tZyUInt8 mIStableLock = 0;
    tZyUInt8 mISystemStateOk = 0;
    tZyUInt8 mIAttachMode = 0;
    tZyUInt8 mIDemuteMask[80] = {};
    tZyUInt8 mIDemuteMaskLength = 0;
    CGNalResource* mICurrentSink = nullptr;
};

#endif
