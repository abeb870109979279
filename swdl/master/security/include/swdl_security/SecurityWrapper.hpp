#ifndef SWDL_SECURITY_SECURITYWRAPPER_HPP
#define SWDL_SECURITY_SECURITYWRAPPER_HPP

// The front of a download's security calculation. It applies the
// process-wide security level (CGSwdlDevCtrlConfig::getSecurityLevel) and
// hashes on the framework worker thread "SecurityWorker": the caller's
// thread only copies a block into a recycled buffer. A check that has to
// wait for the last block answers SEC_PENDING; its result then comes
// through SecurityCalcResult on the worker thread.
//
// Every initSecurityCalc starts a new generation: blocks still queued from
// an earlier download are recycled unhashed.
//
// The owner derives from the wrapper; it calls stopSecurityWorker in its
// own destructor, before the fields SecurityCalcResult touches are gone.
#include <swdl_security/SecBuffer.hpp>
#include <swdl_security/ZySecurityCalc.hpp>

#include <corekit/ZyBinarySemaphore.hpp>
#include <corekit/ZyVector.hpp>

#include <atomic>
#include <memory>
#include <vector>

class CSecurityWorker;

class CSecurityWrapper : public IZySecurityCalc
{
public:
    enum EThreadState
    {
        STATE_IDLE = 0,
        STATE_CALCULATING = 1,
        STATE_CHECK_PENDING = 2
    };

    // implementation null: the process's CPxrCrypto. Not owned.
    explicit CSecurityWrapper(IZySecurityCalc* implementation = nullptr);
    ~CSecurityWrapper() override;
    CSecurityWrapper(CSecurityWrapper const&) = delete;
    CSecurityWrapper& operator=(CSecurityWrapper const&) = delete;

    using IZySecurityCalc::addFileToSecurityCalc;
    void setKey(tZyUInt32 index, CZyString const& key, tZyInt32 value) override;
    tZyUInt32 checkKey(tZyUInt32 a, tZyUInt32 b) override;
    tZyInt32 checkSecurity(SZySecurityInfo const* info) override;
    void initSecurityCalc() override;
    void addToSecurityCalc(tZyUInt32 a, tZyUInt32 b) override;
    void addBlockToSecurityCalc(tZyUInt8 const* data, tZyUInt32 size, bool finalize) override;
    void ResetSecurityCalc() override;
    void setSecurityCalcSize(tZyUInt32 size) override;
    tZyUInt32 addFileToSecurityCalc(CZyString const& file, tZyUInt32 blockSize) override;

    // Called on the worker thread with the result of a pending check and
    // the download it belongs to: a result handed on to another thread is
    // the current download's only while isCurrentDownload(generation).
    virtual void SecurityCalcResult(tZyInt32 result, tZyUInt32 generation) = 0;
    bool isCurrentDownload(tZyUInt32 generation);

    // Stops and joins the worker; later calls do nothing.
    void stopSecurityWorker();
    tZyUInt32 getThreadState() const { return mState.load(); }
    // True once the worker has processed a block with the finalize flag.
    bool isFinal() const { return mFinal.load(); }
    // Blocks queued and not yet taken by the worker; empty buffers kept.
    tZyUInt32 getQueuedCount();
    tZyUInt32 getRecycledCount();

private:
    friend class CSecurityWorker;
    struct SStoredInfo
    {
        tZyUInt32 crc = 0;
        std::vector<tZyUInt8> signature;
    };

    int workerStep();
    CSecBuffer* GetEmptySecBuffer();
    // Under the queue lock: the next block of the current generation; older
    // ones go to stale, for the recycler once the lock is released.
    CSecBuffer* GetNextSecBufferFromQueue(std::vector<CSecBuffer*>& stale);
    void RecycelSecBuffer(CSecBuffer* buffer);
    void CleanUpSecBuffers();
    void t_AddBlockToSecurityCalc(tZyUInt8 const* data, tZyUInt32 size, bool finalize);
    tZyInt32 t_checkSecurity();
    void t_ResetSecurityCalc();
    // Both with the queue lock held.
    tZyInt32 checkStored(std::shared_ptr<SStoredInfo const> const& stored);
    void resetLocked();
    void wakeWorker();

    IZySecurityCalc* mpImplementation;
    std::atomic<tZyUInt32> mTotal{0};
    std::atomic<unsigned short> mWorker;
    CZyBinarySemaphore mQueueLock;
    CZyBinarySemaphore mRecyclerLock;
    std::atomic<tZyUInt32> mState{STATE_IDLE};
    TZyVector<CSecBuffer*> maSecBufferList;
    TZyVector<CSecBuffer*> maSecBufferRecycler;
    std::shared_ptr<SStoredInfo const> mpsecurityInfo; // under the queue lock
    std::atomic<bool> mFinal{false};
    tZyUInt32 mGeneration = 0; // under the queue lock
};

#endif
