#ifndef PAGEMIRROR_PAGEMIRRORJOBUPDATE_HPP
#define PAGEMIRROR_PAGEMIRRORJOBUPDATE_HPP

// The jobs of PageMirror's worker thread: one per settings notification
// (its key values into the image, the image into the shared page) and the
// clean that prepares a fresh image in order with them. Each reports back to
// the component in the component's own thread.
#include <interfaces/DSYSSysetTypes.hpp>
#include <pagemirror/SysetPageBld.h>

#include <runtime/ZyEvent.hpp>
#include <runtime/ZyJob.hpp>

#include <cstdint>

class CPageMirrorJobResult
{
public:
    CPageMirrorJobResult(bool success = false, std::uint32_t changeId = 0) : mSuccess(success), mChangeId(changeId) {}
    virtual ~CPageMirrorJobResult() = default;

    bool isSuccess() const { return mSuccess; }
    std::uint32_t getChangeId() const { return mChangeId; }

private:
    bool mSuccess;
    std::uint32_t mChangeId;
};

namespace NSyset
{
class CPageMirrorJobUpdateEvent;

// Who receives the jobs' outcomes.
class IPageMirrorJobConsumer : public IZyEventConsumer
{
public:
    virtual void processEvent(CPageMirrorJobUpdateEvent const& event) = 0;
};

class CPageMirrorJobUpdateEvent : public CZyInternalEvent
{
public:
    explicit CPageMirrorJobUpdateEvent(CPageMirrorJobResult const& result) : mResult(result) {}

    void* castToPtr(CZyClassID const& id) override;
    void dispatchSelf(CZyDispatcher& dispatcher) const override;
    CPageMirrorJobResult const& getResult() const { return mResult; }

    // To the consumer's thread.
    static void sendTo(IPageMirrorJobConsumer& consumer, CPageMirrorJobResult const& result);
    static void deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer);
    static CZyClassID const sClassID;

private:
    CPageMirrorJobResult mResult;
};
} // namespace NSyset

// The page and access-object names every job writes to.
struct SPageMirrorTarget
{
    char const* page;
    char const* lock;
};

class CPageMirrorJobUpdate : public CZyJob
{
public:
    // context: the component's, it outlives every job; a null context or one
    // never prepared makes the job fail without touching the page.
    CPageMirrorJobUpdate(SysetPageBld_Context* context, std::uint32_t changeId,
                         TZyVector<DSYSSysetTypes::KeyValue> const& keyValues,
                         DSYSSysetTypes::DataVersion const& dataVersion, SPageMirrorTarget target,
                         NSyset::IPageMirrorJobConsumer& consumer);

    bool execute(int& scratch) override;
    // The work of execute, without the report.
    bool update();

private:
    SysetPageBld_Context* mpContext;
    std::uint32_t mChangeId;
    TZyVector<DSYSSysetTypes::KeyValue> mKeyValues;
    DSYSSysetTypes::DataVersion mDataVersion;
    SPageMirrorTarget mTarget;
    NSyset::IPageMirrorJobConsumer* mpConsumer;
};

// A clean request: the image is released and prepared again for itemCount
// lookup entries, after the jobs queued before it and before those after it.
class CPageMirrorJobClean : public CZyJob
{
public:
    CPageMirrorJobClean(SysetPageBld_Context* context, std::uint32_t itemCount);
    bool execute(int& scratch) override;

private:
    SysetPageBld_Context* mpContext;
    std::uint32_t mItemCount;
};

#endif
