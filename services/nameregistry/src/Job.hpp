#ifndef NAMEREGISTRY_JOB_HPP
#define NAMEREGISTRY_JOB_HPP

// A request that waits for the master link or for a later answer, and the
// queue in which jobs wait.
#include "MessageContext.hpp"

#include <corekit/ZyVector.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <regex.h>

struct Job
{
    std::uint32_t userValue = 0;
    std::uint32_t flags = 0; // bit 0: redirect the answer's IPv4 address
    std::unique_ptr<MessageContext> context;
    std::uint32_t command = 0;
    std::int32_t status = 0;
    std::int32_t retVal = 0;
    std::int32_t requestLength = 0;
    std::int32_t replyCapacity = 0;
    std::shared_ptr<regex_t> pattern;
    std::uint8_t* data = nullptr; // max(requestLength, replyCapacity) zeroed bytes

    static const std::uint32_t kRedirect = 1u;

    // Without context: nobody waits for the answer.
    static Job* create(std::uint32_t command, std::uint32_t userValue, const void* request, int length, int capacity);
    // With context: the context is copied into the job and the request's own
    // context becomes deferred.
    static Job* create(std::uint32_t command, std::uint32_t userValue, const void* request, int length, int capacity,
                       MessageContext& context);
    static void destroy(Job* job);

    ~Job();
};

class JobQueue
{
public:
    void push(Job* job);
    Job* pop(); // null when empty
    int queued() const;
    std::uint32_t cumulative() const;

private:
    mutable std::mutex mMutex;
    TZyVector<Job*> mJobs;
    std::uint32_t mCumulative = 0;
};

#endif
