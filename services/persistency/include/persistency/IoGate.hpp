#ifndef PERSISTENCY_IOGATE_HPP
#define PERSISTENCY_IOGATE_HPP

// The processes' one path to the files: starts the handlers' jobs, takes
// their completion events in the service thread and calls each requester
// once per request when all its jobs are done. Used in the service thread
// only; the gate holds a callback's target by a plain pointer, so a target
// cancels its entries before it goes.
#include <persistency/IoJobs.hpp>
#include <persistency/ProcessCallBack.hpp>
#include <persistency/ZyTrackedRef.hpp>

#include <corekit/ZyPath.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include <vector>

class CIoHandlerNorGuardian;
class CPersClient;
class CZyJobExecutor;

class IoGate
{
public:
    // Registers the five consumers at the calling thread's dispatcher.
    IoGate();
    ~IoGate();
    IoGate(IoGate const&) = delete;
    IoGate& operator=(IoGate const&) = delete;

    // Each returns the request id.
    int doIoRead(CPersClient* client, TZyVector<ZyTrackedRef> const& handlers, ProcessCallBack const& callback);
    int doIoWrite(CPersClient* client, TZyVector<ZyTrackedRef> const& handlers, ProcessCallBack const& callback,
                  bool force, bool reportErrors);
    // Without client or with a path: one delete of that path by a temporary
    // handler on the file table.
    int doIoDelete(CPersClient* client, TZyVector<ZyTrackedRef> const& handlers, ProcessCallBack const& callback,
                   CZyString const& path, CIoHandlerNorGuardian* fileTable);

    int pendingReads(void const* process) const { return count(mReads, process); }
    int pendingWrites(void const* process) const { return count(mWrites, process); }
    int pendingDeletes(void const* process) const { return count(mDeletes, process); }
    void cancelReads(void const* process) { cancel(mReads, process); }
    void cancelWrites(void const* process) { cancel(mWrites, process); }
    void cancelDeletes(void const* process) { cancel(mDeletes, process); }

    // -1 while a job of the kind runs.
    int submitCheckDirJob(CZyPath const& path, ProcessCallBack const& callback, CZyJobExecutor& executor);
    int submitPrepareJob(CZyPath const& early, CZyPath const& normal, ProcessCallBack const& callback,
                         CZyJobExecutor& executor);

private:
    struct SPending
    {
        CPersClient* client;
        ZyTrackedRef handler;
        ProcessCallBack callback;
        int requestId;
        // A job of the request failed (writes and deletes).
        bool failed;
    };
    typedef std::vector<SPending> tPending;

    template <class E> class TConsumer : public IPersEventConsumer<E>
    {
    public:
        explicit TConsumer(IoGate& gate) : mGate(gate) { E::addListener(*this); }
        ~TConsumer() override { E::removeListener(*this); }
        void processEvent(E const& event) override { mGate.onEvent(event); }

    private:
        IoGate& mGate;
    };

    struct SJobSlot
    {
        ProcessCallBack callback;
        int requestId = -1;
    };

    static int count(tPending const& list, void const* process);
    static void cancel(tPending& list, void const* process);
    void add(tPending& list, CPersClient* client, ZyTrackedRef const& handler, ProcessCallBack const& callback, int id);
    template <class Start, class Post>
    int request(tPending& list, char const* kind, CPersClient* client, TZyVector<ZyTrackedRef> const& handlers,
                ProcessCallBack const& callback, Start start, Post post);
    // Removes the event's entry; true when it was the request's last one.
    bool complete(tPending& list, int id, ZyTrackedRef const& handler, bool failed, SPending& done);

    void onEvent(CReadEvent const& event);
    void onEvent(CWriteEvent const& event);
    void onEvent(CDeleteEvent const& event);
    void onEvent(CCheckDirEvent const& event);
    void onEvent(CPrepareEvent const& event);
    static void finishJob(SJobSlot& slot, int requestId, int failed);

    tPending mReads;
    tPending mWrites;
    tPending mDeletes;
    SJobSlot mPrepare;
    SJobSlot mCheckDir;
    int mRequestCounter;
    TConsumer<CReadEvent> mReadConsumer;
    TConsumer<CWriteEvent> mWriteConsumer;
    TConsumer<CDeleteEvent> mDeleteConsumer;
    TConsumer<CPrepareEvent> mPrepareConsumer;
    TConsumer<CCheckDirEvent> mCheckDirConsumer;
};

#endif
