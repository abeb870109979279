#ifndef NAMEREGISTRY_MASTERLINK_HPP
#define NAMEREGISTRY_MASTERLINK_HPP

// What the registry core needs of the link to a master registry. A master
// registry has none; a slave's master adapter implements it.
#include <cstdint>

struct Job;

class MasterLink
{
public:
    virtual ~MasterLink();
    virtual bool isUp() const = 0;
    virtual const char* path() const = 0;
    // Takes ownership; the worker executes it and reports it by pulse 12.
    virtual void queue(Job* job) = 0;
    virtual int queuedJobs() const = 0;
    virtual std::uint32_t cumulativeJobs() const = 0;
    // Runtime commands: stop the worker (it closes the link), or start a
    // new one once the old has ended (waiting at most waitMs).
    // The registry's own channel, which the worker's pulses go to; the
    // worker starts once it is known.
    virtual void setChannel(int chid) { (void)chid; }
    // True when the master's notifications reach this registry as pulses
    // on its channel (a link by resource-manager path).
    virtual bool pulsesByChannel() const { return false; }
    virtual void stopWorker() = 0;
    virtual void startWorker(int waitMs) = 0;
};

#endif
