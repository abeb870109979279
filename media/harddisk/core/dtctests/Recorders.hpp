// Recording implementations of the environment controller's persistence
// request and of the service-interface manager's loop, stop and DTC-list
// publication.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace dtcrec
{

struct SRecorder
{
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::string> calls;
    bool stopped = false;
    int stopCode = 0;
    bool signalsBlocked = false;

    void reset();
    void add(const std::string& call);
    std::vector<std::string> take();
    size_t count(const std::string& call);
    bool waitFor(const std::string& call);
};

SRecorder& rec();

} // namespace dtcrec
