/*
 * Decides which listed processes may run side by side by comparing their resource masks. Both
 * add() and the end of a process lead to admit(), which marks fitting processes START_POSTED and
 * sends an event for each; processEvent() starts them when that event arrives. A process added
 * here is deleted by onProcessDone() when it ends, or by discardAll().
 */
#include <persistency/IntfGate.hpp>
#include <persistency/IoGate.hpp>
#include <persistency/PersServiceImpl.hpp>
#include <persistency/Scheduler.hpp>

#include <algorithm>

CZyClassID const CProcessStartEvent::sClassID("CProcessStartEvent");

CScheduler::CScheduler() : CProcess(kKind)
{
    setName("Scheduler");
    setTimeout(0u);
    CProcessStartEvent::addListener(*this);
}

// Processes still listed are not deleted: they may hold I/O in flight.
CScheduler::~CScheduler()
{
    CProcessStartEvent::removeListener(*this);
}

void CScheduler::add(CProcess* process)
{
    if (process != nullptr)
    {
        process->setOnDone(CProcessDone(this, &CScheduler::onProcessDone));
        mProcesses.push_back(process);
    }
    admit();
}

void CScheduler::processEvent(CProcessStartEvent const& event)
{
    CProcess* const p = event.getProcess();
    // Only a listed process whose start is posted starts.
    if (p != nullptr && p->getState() == START_POSTED &&
        std::find(mProcesses.begin(), mProcesses.end(), p) != mProcesses.end())
        p->start();
}

void CScheduler::onProcessDone(CProcess* process, bool)
{
    auto const it = std::find(mProcesses.begin(), mProcesses.end(), process);
    if (it != mProcesses.end())
        mProcesses.erase(it);
    delete process;
    admit();
}

void CScheduler::admit()
{
    std::uint32_t busyExclusive = 0u;
    std::uint32_t busyShared = 0u;
    for (CProcess const* p : mProcesses)
        if (p->getState() == RUNNING || p->getState() == START_POSTED)
        {
            busyExclusive |= p->getExclusiveMask();
            busyShared |= p->getSharedMask();
        }
    // List order decides who is tried first, but a process that does not fit is passed over and
    // later ones may go ahead. With shared 0x40 and exclusive 0x4FFBF running, a process that only
    // shares 0x40 is admitted.
    for (CProcess* p : mProcesses)
    {
        if (p->getState() != WAITING)
            continue;
        if ((p->getExclusiveMask() & (busyExclusive | busyShared)) != 0u || (p->getSharedMask() & busyExclusive) != 0u)
            continue;
        // Set before the event is sent, so that the next admit() counts its masks as busy.
        p->setState(START_POSTED);
        busyExclusive |= p->getExclusiveMask();
        busyShared |= p->getSharedMask();
        (new CProcessStartEvent(p))->send();
    }
}

void CScheduler::discardAll()
{
    std::vector<CProcess*> left;
    left.swap(mProcesses);
    IoGate* const io = CPersServiceImpl::getIoGate();
    CIntfGate* const gate = CPersServiceImpl::getIntfGate();
    for (CProcess* p : left)
    {
        // Pending I/O and signal answers refer to the process, so they are cancelled before it is
        // deleted.
        if (io != nullptr)
        {
            io->cancelReads(p);
            io->cancelWrites(p);
            io->cancelDeletes(p);
        }
        if (gate != nullptr)
            gate->dropSignalAnswers(p);
        delete p;
    }
}
