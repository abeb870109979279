// Child processes and the main thread's signal loop.
#include <runtime/ZyApplicationManager.hpp>
#include <runtime/ZyProcessAdmin.hpp>
#include <runtime/ZyProcessContextBlock.hpp>

#include "ZyRuntimePrivate.hpp"

#include <corekit/ZyAssert.hpp>
#include <corekit/ZySyslog.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

// Starts child processes on a shared context block, keeps their pids in a table supplied by the
// caller and runs the signal loop of the waiting thread. spawnProcess only returns a pid;
// setProcess puts it in the table, and join or kill takes it out. waitForAnyProcess reports the
// slot of an ended child without reaping it, so the caller still has to join that slot. The wait
// is entered with the lock held and gives it up only around sigwaitinfo. unblock ends the wait
// from another thread.
extern char** environ;

// A null table counts as one without slots, so the range checks in setProcess and getProcess
// refuse every index.
CZyProcessAdmin::CZyProcessAdmin(int* pids, unsigned int count, int argc, char** argv)
    : mCount(pids != nullptr ? count : 0u), mpPids(pids), mWaiter(), mMutex(), mWaiting(false), mWaitGeneration(0),
      mArgc(argc), mpArgv(argv)
{
    for (unsigned int i = 0; i < mCount; ++i)
    {
        mpPids[i] = -1;
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // A signal callback in the loop may end the application through a path
    // that takes the lock again.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int const rc = pthread_mutex_init(&mMutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0)
    {
        ZySyslog::logMsg(ZyRuntimePrivate::sSyslogCode, ZySyslog::NOTICE, "cannot initialize mutex %d", rc);
    }
}

CZyProcessAdmin::~CZyProcessAdmin()
{
    int const rc = pthread_mutex_destroy(&mMutex);
    if (rc != 0)
    {
        ZySyslog::logMsg(ZyRuntimePrivate::sSyslogCode, ZySyslog::NOTICE, "cannot destroy mutex %d", rc);
    }
}

// waitForAnyProcess blocks and waits for exactly this set. A signal handled in its loop but left
// out here would never come back from sigwaitinfo.
void CZyProcessAdmin::addLoopSignals(sigset_t& set)
{
    sigaddset(&set, SIGCHLD);
    sigaddset(&set, SIGPWR);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGQUIT);
    for (int s = CZyApplicationManager::timerSignal(); s <= CZyApplicationManager::lastSignal(); ++s)
    {
        sigaddset(&set, s);
    }
}

int CZyProcessAdmin::spawnProcess(char const* name, CZyProcessContextBlock const& block)
{
    if (name == nullptr || *name == '\0' || block.getDescriptor() < 0)
    {
        return -1;
    }
    // The slash in the path keeps posix_spawnp from searching PATH; the program is taken from the
    // current directory.
    std::string const path = std::string("./") + name;
    std::vector<std::string> args;
    args.push_back(name);
    // The child is told the descriptor number of the block. If this process was started as "app
    // -v", the child "gui" gets the arguments "gui", "3", "-v".
    args.push_back("3");
    for (int i = 1; i < mArgc && mpArgv != nullptr; ++i)
    {
        if (mpArgv[i] != nullptr)
        {
            args.push_back(mpArgv[i]);
        }
    }
    // The pointers are taken only once args is complete, because a later push_back could move the
    // strings and leave them dangling.
    std::vector<char*> argv;
    for (std::string& a : args)
    {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, block.getDescriptor(), 3);
    pid_t pid = -1;
    int const rc = posix_spawnp(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
    {
        // posix_spawnp returns its error code instead of setting errno, so it is stored for the
        // caller.
        errno = rc;
        return -1;
    }
    return static_cast<int>(pid);
}

void CZyProcessAdmin::setProcess(int slot, int pid)
{
    if (slot < 0 || static_cast<unsigned int>(slot) >= mCount)
    {
        doAssert(__LINE__, "CZyProcessAdmin", "slot out of range");
        return;
    }
    mpPids[slot] = pid;
}

int CZyProcessAdmin::getProcess(int slot) const
{
    return slot >= 0 && static_cast<unsigned int>(slot) < mCount ? mpPids[slot] : -1;
}

// Gives 0 for an ended child, 1 otherwise and -1 for a slot without a pid. WNOWAIT leaves the
// child unreaped, so join can still read its exit status.
int CZyProcessAdmin::isProcessRunning(int slot)
{
    int const pid = getProcess(slot);
    if (pid <= 0)
    {
        return -1;
    }
    siginfo_t info = {};
    int rc;
    do
    {
        rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc != 0 && errno == EINTR);
    // With WNOHANG waitid also succeeds when nothing has ended; the zeroed si_pid then stays
    // different from the pid.
    return rc == 0 && info.si_pid == pid ? 0 : 1;
}

int CZyProcessAdmin::join(int slot)
{
    int const pid = getProcess(slot);
    if (pid <= 0)
    {
        return -1;
    }
    // The slot is freed first, so no later lookup meets a pid that is already reaped and may
    // belong to another process.
    mpPids[slot] = -1;
    int status = 0;
    pid_t rc;
    do
    {
        rc = waitpid(pid, &status, 0);
    } while (rc < 0 && errno == EINTR);
    // Only a normal exit with code 0 is a success; a child ended by a signal gives -1.
    return rc == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

void CZyProcessAdmin::kill(int slot)
{
    int const pid = getProcess(slot);
    if (pid > 0)
    {
        ::kill(pid, SIGKILL);
        join(slot);
    }
}

void CZyProcessAdmin::lock()
{
    pthread_mutex_lock(&mMutex);
}

void CZyProcessAdmin::unlock()
{
    pthread_mutex_unlock(&mMutex);
}

int CZyProcessAdmin::slotOf(int pid) const
{
    for (unsigned int i = 0; pid > 0 && i < mCount; ++i)
    {
        if (mpPids[i] == pid)
        {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A child of the table that has ended, without reaping it: one SIGCHLD
// may stand for several children.
int CZyProcessAdmin::exitedSlot() const
{
    for (unsigned int i = 0; i < mCount; ++i)
    {
        if (mpPids[i] > 0)
        {
            siginfo_t info = {};
            if (waitid(P_PID, static_cast<id_t>(mpPids[i]), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == mpPids[i])
            {
                return static_cast<int>(i);
            }
        }
    }
    return -1;
}

// Returns the slot of an ended child, or -2 after an unblock or an error. The recursive lock must
// be held exactly once, or the unlock in the loop does not release it.
int CZyProcessAdmin::waitForAnyProcess(IZyExceptionHandler* handler)
{
    sigset_t set;
    sigemptyset(&set);
    addLoopSignals(set);
    sigset_t previous;
    int const blocked = pthread_sigmask(SIG_BLOCK, &set, &previous);
    if (blocked != 0)
    {
        if (handler != nullptr)
        {
            handler->onOSError(blocked);
        }
        return -2;
    }
    mWaiter = pthread_self();
    std::uint32_t const generation = ++mWaitGeneration;
    // The flag is raised last, since unblock uses the waiter and the generation as soon as it sees
    // the flag.
    mWaiting.store(true);
    int result = -2;
    // Finds children that ended before this wait. If slots 1 and 2 end together and share one
    // SIGCHLD, this wait may return 1, and after its join the next wait finds 2 here.
    int const early = exitedSlot();
    if (early >= 0)
    {
        result = early;
        mWaiting.store(false);
    }
    pid_t const self = getpid();
    while (mWaiting.load())
    {
        unlock();
        siginfo_t info = {};
        int const sig = sigwaitinfo(&set, &info);
        // errno is saved before lock, which may change it.
        int const error = errno;
        lock();
        if (sig < 0)
        {
            if (error == EINTR)
            {
                continue;
            }
            if (handler != nullptr)
            {
                handler->onOSError(error);
            }
            break;
        }
        if (sig == SIGCHLD)
        {
            // A SIGCHLD queued by this process itself comes from unblock and carries the
            // generation of the wait it is meant for.
            if (info.si_code == SI_QUEUE && info.si_pid == self)
            {
                // An unblock of an earlier wait that came too late is dropped.
                if (static_cast<std::uint32_t>(info.si_value.sival_int) == generation)
                {
                    mWaiting.store(false);
                }
                continue;
            }
            if (info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
            {
                int slot = slotOf(info.si_pid);
                if (slot < 0)
                {
                    // The sender may already be joined or not be in the table, while the same
                    // signal also stands for another child that is.
                    slot = exitedSlot();
                }
                if (slot >= 0)
                {
                    result = slot;
                    mWaiting.store(false);
                }
            }
            continue;
        }
        if (sig == CZyApplicationManager::timerSignal())
        {
            CZyApplicationManager* const manager = CZyApplicationManager::current();
            if (manager != nullptr)
            {
                manager->signalRegister();
            }
            continue;
        }
        if (sig >= CZyApplicationManager::firstSignal() && sig <= CZyApplicationManager::lastSignal())
        {
            CZyApplicationManager* const manager = CZyApplicationManager::current();
            if (manager != nullptr)
            {
                manager->invokeSignalCallback(sig);
            }
            continue;
        }
        if (handler == nullptr)
        {
            continue;
        }
        // The application ends on it: say who asked, so that an end during a
        // run never goes without a reason.
        ZySyslog::logMsg(ZyRuntimePrivate::sSyslogCode, ZySyslog::NOTICE, "signal %d (%s) from pid %d received", sig,
                         strsignal(sig), static_cast<int>(info.si_pid));
        if (sig == SIGINT)
        {
            handler->onInterrupted();
        }
        else if (sig == SIGPWR)
        {
            handler->onPowerFail();
        }
        else if (sig == SIGTERM || sig == SIGQUIT)
        {
            handler->onTerminateRequest();
        }
    }
    mWaiting.store(false);
    mWaiter = pthread_t();
    // The caller gets back the mask it had before the wait, also after an error in the loop.
    int const restored = pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (restored != 0 && handler != nullptr)
    {
        handler->onOSError(restored);
    }
    return result;
}

void CZyProcessAdmin::unblock()
{
    // The exchange lets one caller through per wait. Clearing the flag alone is not enough, as the
    // waiter may be asleep in sigwaitinfo; the queued signal wakes it.
    if (!mWaiting.exchange(false))
    {
        return;
    }
    union sigval value;
    value.sival_int = static_cast<int>(mWaitGeneration);
    pthread_sigqueue(mWaiter, SIGCHLD, value);
}
