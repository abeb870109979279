// Recording implementations of what the environment objects call of the
// state machine, the job processor and the service-interface layer.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace links
{

struct SLinks
{
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::string> calls;
    bool jobsRefused = false;

    void reset();
    void add(const std::string& call);
    std::vector<std::string> take();
    size_t count(const std::string& call);
    bool waitFor(const std::string& call, size_t n = 1);
};

SLinks& rec();

} // namespace links
