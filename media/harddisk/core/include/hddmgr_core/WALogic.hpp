// Time-limited write access to read-only partitions: one quota per requestor
// and partition, counted down once a second; the partition is read-write
// while quotas last. The actions on the partition go through the handler.
#pragma once

#include <corekit/ZyString.hpp>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace NHddMgrGeneral
{

// One quota.
struct requestorInfo
{
    uint32_t seconds = 0;
    CZyString name;
};

class CWALogicActionHandler
{
public:
    typedef std::vector<const requestorInfo*> tQuotas;

    virtual ~CWALogicActionHandler() {}
    // Switches the partition to read-write: a result code of the handler.
    virtual int grantWriteAccess(int partition, int& err, const requestorInfo& requestor) = 0;
    virtual void restoreReadOnly(int partition) = 0;
    virtual void setTick(bool on) = 0;
    virtual void reportExpired(int partition, const tQuotas& active, const tQuotas& expired) = 0;
    virtual void reportDiscarded(int partition, const tQuotas& quotas) = 0;
    virtual void reportExtended(int partition, const requestorInfo& requestor) = 0;
    virtual void reportAdded(int partition, const requestorInfo& requestor) = 0;
};

class CWALogic
{
public:
    enum
    {
        MAX_PARTITIONS = 32,
    };
    // Mount modes of the notifications.
    enum
    {
        MODE_RO = 0,
        MODE_RW = 1,
        MODE_NOT_MOUNTED = 2,
    };

    explicit CWALogic(CWALogicActionHandler& handler);
    ~CWALogic();
    CWALogic(const CWALogic&) = delete;
    CWALogic& operator=(const CWALogic&) = delete;

    // Takes the record: 0, 7 (not switched to read-write), 14 (not mounted,
    // or never reported) or the grant's code.
    int requestWriteAccess(int partition, std::unique_ptr<requestorInfo> requestor, int& err);
    void notifyMountState(int partition, int mode);
    void tick();

    // Seconds left of a requestor's quota, 0 without one (for the tests and logs).
    uint32_t quotaOf(int partition, const char* name);
    size_t quotaCount(int partition);

private:
    struct PReqDescriptor
    {
        enum
        {
            FG_GET_WA_REQ_ACTIVE = 0x1,
            FG_RW_BY_LOGIC = 0x2,
            FG_RESTORING = 0x4, // its read-only restore runs with the lock released
        };
        uint32_t flags = 0;
        int mode = MODE_NOT_MOUNTED;
        uint32_t changeCount = 0;
        std::vector<std::unique_ptr<requestorInfo>> reqInfos;
    };

    PReqDescriptor* descriptor(int partition);
    void insert(PReqDescriptor& d, std::unique_ptr<requestorInfo> r);
    void tickOffWhenIdle();
    void restore(std::unique_lock<std::mutex>& l, int partition);

    CWALogicActionHandler& mHandler;
    bool mTickRunning = false;
    std::mutex mMutex;
    std::condition_variable mRestored;
    std::unique_ptr<PReqDescriptor> mPDescriptors[MAX_PARTITIONS];
};

} // namespace NHddMgrGeneral
