#ifndef SWDLPERIPH_ZYJOBDMB_HPP
#define SWDLPERIPH_ZYJOBDMB_HPP

// The DMB erase, flash and verify jobs: they run in the service thread,
// start the work of the update manager on the modules their tag names, and
// finish when the joined result comes back to their thread in a finish event.
#include <swdlperiph/DMBUpdate.hpp>

#include <swdl_common/ZySWDLJobBase.hpp>

#include <runtime/ZyEvent.hpp>
#include <runtime/ZyEventConsumer.hpp>

#include <corekit/ZyString.hpp>

#include <vector>

// The modules a tag names: the digits 1 to 3 after "DMB" up to the first "_".
std::vector<tZyUInt32> parseDmbModules(CZyString const& tag);

// A finish event of one job class: its result code, and the job it is for
// (two jobs of a class may be alive in one thread).
template <int K> class TDmbFinishEvent : public CZyInternalEvent
{
public:
    class IConsumer : public IZyEventConsumer
    {
    public:
        virtual void processDmbFinishEvent(TDmbFinishEvent const& event) = 0;
    };

    TDmbFinishEvent() : mCode(0), mJob(nullptr) {}
    void* castToPtr(CZyClassID const& id) override { return id == sClassID ? this : CZyInternalEvent::castToPtr(id); }
    void dispatchSelf(CZyDispatcher& dispatcher) const override
    {
        CZyEvent::dispatchSelf(dispatcher);
        deliverEvent(dispatcher, sClassID, &deliverFunc);
    }
    tZyUInt32 mCode;
    void const* mJob;

    static bool addListener(IConsumer& c) { return CZyEvent::addListener(sClassID, c); }
    static bool removeListener(IConsumer const& c) { return CZyEvent::removeListener(sClassID, c); }
    static CZyClassID const sClassID;

private:
    static void deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer)
    {
        static_cast<IConsumer&>(consumer).processDmbFinishEvent(static_cast<TDmbFinishEvent const&>(event));
    }
};
using CDmbVerifyFinishEvent = TDmbFinishEvent<0>;
using CDmbFlashFinishEvent = TDmbFinishEvent<1>;
using CDmbEraseFinishEvent = TDmbFinishEvent<2>;

// What the three jobs share: module registration, the finish event.
template <class E> class TZyJobDMB : public CZySWDLJobBase, public CDMBUpdateListener, public E::IConsumer
{
public:
    enum : tZyUInt32
    {
        DMB_CONNECTION = 0xA011,
        DMB_ERASE = 0xA201,
        DMB_FLASH = 0xA202,
        DMB_VERIFY = 0xA302
    };
    TZyJobDMB(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~TZyJobDMB() override;
    bool startInWorkerThread() override { return false; }
    void SetOutProgress(tZyUInt32) override {}
    void processDmbFinishEvent(E const& event) override;

protected:
    // Registers the tag's modules: false when the job has finished.
    bool connectModules();
    // To the job's thread, from whichever thread reports.
    void sendFinish(tZyUInt32 code);

private:
    unsigned short mContextId;
};

class CZyJobDMBErase : public TZyJobDMB<CDmbEraseFinishEvent>
{
public:
    CZyJobDMBErase(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobDMBErase() override;
    void execute() override;
    void OperationFinished(tZyUInt32 result) override;
};

class CZyJobDMBFlash : public TZyJobDMB<CDmbFlashFinishEvent>
{
public:
    CZyJobDMBFlash(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobDMBFlash() override;
    void receiveData(tZyUInt8* data, tZyUInt32 length) override;
    void execute() override;
    void SetOutProgress(tZyUInt32 bytes) override { progress(bytes); }
    void OperationFinished(tZyUInt32 result) override;

private:
    // A payload source that failed ends the job with its code.
    bool failedSource();

    tZyUInt8 mPiece[256];
};

class CZyJobDMBVerify : public TZyJobDMB<CDmbVerifyFinishEvent>
{
public:
    CZyJobDMBVerify(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobDMBVerify() override;
    void execute() override;
    void OperationFinished(tZyUInt32 result) override;

private:
    tZyUInt32 mState;
};

#endif
