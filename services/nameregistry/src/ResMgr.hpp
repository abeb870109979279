#ifndef NAMEREGISTRY_RESMGR_HPP
#define NAMEREGISTRY_RESMGR_HPP

// The resource-manager front end: serves the mount point, hands devctls to
// the core's dispatcher, answers reads with the status report and takes
// runtime commands written to the path.
#include <atomic>
#include <mutex>
#include <string>

struct plat_dispatch;
struct plat_resmgr_context;
class MasterLink;

class ResMgr
{
public:
    ResMgr();
    ~ResMgr();

    // Runs until stop(); 0, or the errno of a failed attach or set-up.
    int start(const char* path, MasterLink* masterLink);
    // Safe from any thread (not from a signal handler).
    void stop();
    // The channel of the running front end, -1 before it exists.
    static int ownChannel();

private:
    std::atomic<bool> mRunning{false};
    plat_dispatch* mDispatch = nullptr;
    // The context is unblocked by stop() and freed by start(): never both.
    std::mutex mContextMutex;
    plat_resmgr_context* mContext = nullptr;
    int mChid = -1;
};

#endif
