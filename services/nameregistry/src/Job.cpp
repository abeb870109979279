/*
 * Builds the jobs that carry a request to the master link and its answer back in one shared
 * buffer, and keeps them in a locked first-in, first-out queue. The queue holds bare pointers and
 * frees nothing: whoever pops a job must pass it on or destroy it.
 */
#include "Job.hpp"

#include <cstdlib>
#include <cstring>

Job* Job::create(std::uint32_t command, std::uint32_t userValue, const void* request, int length, int capacity)
{
    Job* job = new Job;
    job->command = command;
    job->userValue = userValue;
    job->requestLength = length > 0 ? length : 0;
    job->replyCapacity = capacity > 0 ? capacity : 0;
    // One buffer serves request and reply, so it takes the larger size: 20 request and 64 reply
    // bytes give 64, with 44 zeroed after the request. With both 0, data stays null.
    const int size = job->requestLength > job->replyCapacity ? job->requestLength : job->replyCapacity;
    if (size > 0)
    {
        job->data = static_cast<std::uint8_t*>(std::calloc(1, static_cast<std::size_t>(size)));
        if (request && job->requestLength > 0)
            std::memcpy(job->data, request, static_cast<std::size_t>(job->requestLength));
    }
    return job;
}

Job* Job::create(std::uint32_t command, std::uint32_t userValue, const void* request, int length, int capacity,
                 MessageContext& context)
{
    Job* job = create(command, userValue, request, length, capacity);
    job->context.reset(context.clone());
    job->context->setDeferred();
    context.setDeferred();
    return job;
}

void Job::destroy(Job* job)
{
    delete job;
}

Job::~Job()
{
    if (pattern)
        pattern.reset();
    std::free(data);
}

void JobQueue::push(Job* job)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mJobs.push_back(job);
    // Counts pushes and, unlike queued(), does not fall on pop.
    ++mCumulative;
}

Job* JobQueue::pop()
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mJobs.empty())
        return nullptr;
    Job* job = mJobs.front();
    mJobs.erase(0);
    return job;
}

int JobQueue::queued() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<int>(mJobs.size());
}

std::uint32_t JobQueue::cumulative() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mCumulative;
}
