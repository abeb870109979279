#include <persistency/IoGate.hpp>
#include <persistency/IoHandler.hpp>
#include <persistency/PersClient.hpp>
#include <persistency/PersTrace.hpp>

#include <runtime/ZyJobExecutor.hpp>

namespace
{
char const* appName(CPersClient const* client)
{
    return client != nullptr ? client->applicationName().getBuffer() : "";
}

char const* ifName(CPersClient const* client)
{
    return client != nullptr ? client->interfaceName().getBuffer() : "";
}
} // namespace

IoGate::IoGate()
    : mRequestCounter(0), mReadConsumer(*this), mWriteConsumer(*this), mDeleteConsumer(*this), mPrepareConsumer(*this),
      mCheckDirConsumer(*this)
{
}

IoGate::~IoGate()
{
    mPrepare.callback.clear();
    mCheckDir.callback.clear();
    mReads.clear();
    mWrites.clear();
    mDeletes.clear();
}

int IoGate::count(tPending const& list, void const* process)
{
    int n = 0;
    for (SPending const& e : list)
    {
        if (e.callback.target() == process)
        {
            ++n;
        }
    }
    return n;
}

void IoGate::cancel(tPending& list, void const* process)
{
    for (std::size_t i = list.size(); i-- > 0;)
    {
        if (list[i].callback.target() == process)
        {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

void IoGate::add(tPending& list, CPersClient* client, ZyTrackedRef const& handler, ProcessCallBack const& callback,
                 int id)
{
    list.push_back(SPending{client, handler, callback, id, false});
}

// One entry and one started job per handler; without any handler one entry
// and a posted completion, so the caller still gets exactly one.
template <class Start, class Post>
int IoGate::request(tPending& list, char const* kind, CPersClient* client, TZyVector<ZyTrackedRef> const& handlers,
                    ProcessCallBack const& callback, Start start, Post post)
{
    int const id = ++mRequestCounter;
    bool any = false;
    for (std::size_t i = 0; i < handlers.size(); ++i)
    {
        CIoHandler* const h = handlers[i].as<CIoHandler>();
        if (h != nullptr)
        {
            add(list, client, handlers[i], callback, id);
            any = true;
            start(*h, id);
        }
    }
    if (!any)
    {
        PersTrace::message("PersSrvDBG:  IoGate: %s bogus Event for client=%s/%s", kind, appName(client),
                           ifName(client));
        add(list, client, ZyTrackedRef(), callback, id);
        post(id);
    }
    return id;
}

int IoGate::doIoRead(CPersClient* client, TZyVector<ZyTrackedRef> const& handlers, ProcessCallBack const& callback)
{
    return request(
        mReads, "doIoRead", client, handlers, callback, [](CIoHandler& h, int id) { h.startRead(id); },
        [](int id) { (new CReadEvent(ZyTrackedRef(), id, eIoNothingTodo))->send(); });
}

int IoGate::doIoWrite(CPersClient* client, TZyVector<ZyTrackedRef> const& handlers, ProcessCallBack const& callback,
                      bool force, bool reportErrors)
{
    return request(
        mWrites, "doIoWrite", client, handlers, callback,
        [force, reportErrors](CIoHandler& h, int id) { h.startWrite(id, force, reportErrors); },
        [reportErrors](int id) { (new CWriteEvent(ZyTrackedRef(), id, eIoNothingTodo, reportErrors))->send(); });
}

int IoGate::doIoDelete(CPersClient* client, TZyVector<ZyTrackedRef> const& handlers, ProcessCallBack const& callback,
                       CZyString const& path, CIoHandlerNorGuardian* fileTable)
{
    if (client == nullptr || !path.isEmpty())
    {
        int const id = ++mRequestCounter;
        // The temporary handler lives in the entry and in the job.
        ZyTrackedRef const temporary(new CIoHandlerNor(fileTable, -1, -1));
        add(mDeletes, nullptr, temporary, callback, id);
        temporary.as<CIoHandler>()->startDelete(id, path);
        return id;
    }
    return request(
        mDeletes, "doIoDelete", client, handlers, callback,
        [](CIoHandler& h, int id) { h.startDelete(id, CZyString()); },
        [](int id) { (new CDeleteEvent(ZyTrackedRef(), id, eIoNothingTodo))->send(); });
}

bool IoGate::complete(tPending& list, int id, ZyTrackedRef const& handler, bool failed, SPending& done)
{
    std::size_t found = list.size();
    int others = 0;
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        if (list[i].requestId != id)
        {
            continue;
        }
        if (found == list.size() && list[i].handler.get() == handler.get())
        {
            found = i;
        }
        else
        {
            ++others;
        }
    }
    if (found == list.size())
    {
        return false; // cancelled or already complete
    }
    done = list[found];
    done.failed = done.failed || failed;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(found));
    if (done.failed)
    {
        // The request's failure stays with the entries still to come.
        for (SPending& e : list)
        {
            if (e.requestId == id)
            {
                e.failed = true;
            }
        }
    }
    done.handler.release();
    if (others != 0)
    {
        done.requestId = -1;
    }
    return true;
}

void IoGate::onEvent(CReadEvent const& event)
{
    SPending done;
    // An unreadable file counts as absent: the client gets what the service holds.
    if (complete(mReads, event.context(), event.handler(), false, done) && done.requestId >= 0)
    {
        done.callback(done.client, true);
    }
}

void IoGate::onEvent(CDeleteEvent const& event)
{
    SPending done;
    if (complete(mDeletes, event.context(), event.handler(), event.result() == eIoError, done) && done.requestId >= 0)
    {
        done.callback(done.client, !done.failed);
    }
}

void IoGate::onEvent(CWriteEvent const& event)
{
    SPending done;
    bool const failed = event.result() == eIoError;
    if (!complete(mWrites, event.context(), event.handler(), failed && event.reportError(), done))
    {
        return;
    }
    CIoHandler* const handler = event.handler().as<CIoHandler>();
    if (handler != nullptr && done.client != nullptr)
    {
        // Only a write that reached the file clears the mark: a write that
        // found nothing new since a failed one wrote nothing either.
        if (failed)
        {
            done.client->unwrittenMask.setSlot(handler->slot());
        }
        else if (event.result() == eIoDone)
        {
            done.client->unwrittenMask.clearSlot(handler->slot());
        }
    }
    if (done.requestId >= 0)
    {
        done.callback(done.client, !(event.reportError() && done.failed));
    }
}

int IoGate::submitCheckDirJob(CZyPath const& path, ProcessCallBack const& callback, CZyJobExecutor& executor)
{
    if (!mCheckDir.callback.isEmpty())
    {
        return -1;
    }
    int const id = ++mRequestCounter;
    mCheckDir.callback = callback;
    mCheckDir.requestId = id;
    if (executor.execute(new CCheckDirJob(path, id), sPersJobPriority) == CZyJobID::invalid)
    {
        (new CCheckDirEvent(id, 1))->send();
    }
    return id;
}

int IoGate::submitPrepareJob(CZyPath const& early, CZyPath const& normal, ProcessCallBack const& callback,
                             CZyJobExecutor& executor)
{
    if (!mPrepare.callback.isEmpty())
    {
        return -1;
    }
    int const id = ++mRequestCounter;
    mPrepare.callback = callback;
    mPrepare.requestId = id;
    if (executor.execute(new CPrepareJob(early, normal, id), sPersJobPriority) == CZyJobID::invalid)
    {
        (new CPrepareEvent(id, 1))->send();
    }
    return id;
}

void IoGate::finishJob(SJobSlot& slot, int requestId, int failed)
{
    if (slot.callback.isEmpty() || slot.requestId != requestId)
    {
        return;
    }
    ProcessCallBack const callback = slot.callback;
    slot.callback.clear();
    slot.requestId = -1;
    callback(nullptr, failed == 0);
}

void IoGate::onEvent(CCheckDirEvent const& event)
{
    finishJob(mCheckDir, event.requestId(), event.failed());
}

void IoGate::onEvent(CPrepareEvent const& event)
{
    finishJob(mPrepare, event.requestId(), event.failed());
}
