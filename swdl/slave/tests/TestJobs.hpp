// Jobs of the tests: a body given as a closure, run where the job asks.
#pragma once

#include <swdl_common/ZySWDLJobBase.hpp>

#include <runtime/ZyThread.hpp>

#include <atomic>
#include <functional>
#include <string>

namespace swdljobs
{
class CTestJob : public CZySWDLJobBase
{
public:
    typedef std::function<void(CTestJob&)> tBody;
    CTestJob(IZySWDLBaseData* object, tBody body, bool worker = true, std::atomic<int>* destroyed = nullptr)
        : CZySWDLJobBase(object, 7), mBody(std::move(body)), mWorker(worker), mDestroyed(destroyed)
    {
    }
    // Counts jobs that ran and jobs deleted unrun alike. The counter must outlive the job.
    ~CTestJob() override
    {
        if (mDestroyed != nullptr)
        {
            ++*mDestroyed;
        }
    }
    bool startInWorkerThread() override { return mWorker; }
    void execute() override
    {
        CZyThread* const t = CZyThread::getCurrentThread();
        // Read here because this is the thread the job really runs in; the name is empty when
        // there is no current framework thread.
        thread = t != nullptr ? t->getName() : "";
        ++calls;
        // Runs last, so the body can already read thread and calls.
        mBody(*this);
    }
    std::string thread;
    int calls = 0;

private:
    tBody mBody;
    bool mWorker;
    std::atomic<int>* mDestroyed;
};
} // namespace swdljobs
