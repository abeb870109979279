#ifndef PERSISTENCY_SCHEDULER_HPP
#define PERSISTENCY_SCHEDULER_HPP

// Admits waiting processes whose resource masks do not collide with the
// running ones; each admitted process starts from a posted start event.
#include <persistency/IoJobs.hpp>
#include <persistency/Process.hpp>

#include <vector>

class CProcessStartEvent : public TPersEvent<CProcessStartEvent>
{
public:
    explicit CProcessStartEvent(CProcess* process) : mProcess(process) {}
    CProcess* getProcess() const { return mProcess; }
    static CZyClassID const sClassID;

private:
    CProcess* mProcess;
};

class CScheduler : public CProcess, public IPersEventConsumer<CProcessStartEvent>
{
public:
    static constexpr std::uint32_t kKind = 0x20000u;

    CScheduler();
    ~CScheduler() override;

    void doStart() override {}
    // Takes over the process; null only runs the admission pass.
    virtual void add(CProcess* process);
    // Ends what is still listed at shutdown: the I/O and signal answers it
    // waits for are cancelled first, so nothing reaches it afterwards.
    void discardAll();
    void processEvent(CProcessStartEvent const& event) override;
    using CProcess::processEvent;

    std::vector<CProcess*> const& getProcesses() const { return mProcesses; }

private:
    void onProcessDone(CProcess* process, bool success);
    void admit();

    std::vector<CProcess*> mProcesses;
};

#endif
