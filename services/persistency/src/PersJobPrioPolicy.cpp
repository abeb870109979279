#include <persistency/PersJobPrioPolicy.hpp>
#include <persistency/PersTrace.hpp>

#include <corekit/ZyCommandLineOptions.hpp>
#include <plat/neutrino.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

CThreadPrioCtl::CThreadPrioCtl(char const* name, int types)
    : mName(name != nullptr && name[0] != '\0' ? name : "Default"),
      mEntries(static_cast<std::size_t>(types > 0 ? types : 0)), mConfigured(false), mInitialised(false), mThread(0),
      mCurrentType(-1)
{
    PersTrace::messageLog("PersSrvDBG: CThreadPrioCtl<%s>: %i operation types supported", mName.getBuffer(), types);
}

int CThreadPrioCtl::level(int type) const
{
    return type >= 0 && type < static_cast<int>(mEntries.size()) ? mEntries[static_cast<std::size_t>(type)].level : -1;
}

bool CThreadPrioCtl::setLevel(int type, int level)
{
    if (type < 0 || type >= static_cast<int>(mEntries.size()))
    {
        return false;
    }
    mEntries[static_cast<std::size_t>(type)].level = level;
    mEntries[static_cast<std::size_t>(type)].flags |= 1u;
    mConfigured = true;
    return true;
}

void CThreadPrioCtl::setPriority(int type, char const* requester)
{
    if (!mConfigured || type < 0 || type >= static_cast<int>(mEntries.size()))
    {
        return;
    }
    SEntry const& wanted = mEntries[static_cast<std::size_t>(type)];
    if (mThread == 0)
    {
        mThread = plat_thread_self();
        int current = 0;
        int const rc = plat_thread_get_priority(mThread, &current);
        if (rc != 0)
        {
            PersTrace::warningLog("PersSrvDBG: CThreadPrioCtl<%s>: pthread_getschedparam(%i) failed with <%i|%s>",
                                  mName.getBuffer(), 65535, rc, std::strerror(rc));
        }
        else
        {
            PersTrace::messageLog("PersSrvDBG: CThreadPrioCtl<%s>: Got priority level '%i'", mName.getBuffer(),
                                  current);
            mInitialised = true;
            for (SEntry& e : mEntries)
            {
                if ((e.flags & 1u) == 0)
                {
                    e.level = current;
                }
            }
            if (current == wanted.level)
            {
                mCurrentType = type;
            }
        }
    }
    if (!mInitialised || type == mCurrentType)
    {
        return;
    }
    if (mCurrentType >= 0 && mEntries[static_cast<std::size_t>(mCurrentType)].level == wanted.level)
    {
        mCurrentType = type;
        return;
    }
    int const rc = plat_thread_set_priority(mThread, wanted.level);
    if (rc != 0)
    {
        PersTrace::warningLog("PersSrvDBG: CThreadPrioCtl<%s>: pthread_setschedprio(%i) failed with <%i|%s>",
                              mName.getBuffer(), wanted.level, rc, std::strerror(rc));
        return;
    }
    PersTrace::messageLog("PersSrvDBG: CThreadPrioCtl<%s>: Set priority level '%i', requester '%s'", mName.getBuffer(),
                          wanted.level, requester != nullptr ? requester : "");
    mCurrentType = type;
}

namespace
{
std::mutex gPolicyLock;
std::unique_ptr<CPersJobPrioPolicy> gPolicy;

void readLevelOption(CThreadPrioCtl& ctl, char const* option, int type)
{
    if (!ZyCommandLineOptions::isOptionSet(option))
    {
        return;
    }
    char const* const arg = ZyCommandLineOptions::getOptionArg(option);
    if (arg == nullptr || arg[0] == '\0')
    {
        PersTrace::errorLog("%s: option '%s': requires an argument!", "CPersJobPrioPolicy", option);
        return;
    }
    char* end = nullptr;
    errno = 0;
    long const value = std::strtol(arg, &end, 0);
    // A level the platform cannot take is refused instead of cut.
    if (errno != 0 || end == arg || *end != '\0' || value < 0 || value > 255)
    {
        PersTrace::errorLog("%s: option '%s': bad priority level '%s'!", "CPersJobPrioPolicy", option, arg);
        return;
    }
    ctl.setLevel(type, static_cast<int>(value));
}
} // namespace

CPersJobPrioPolicy::CPersJobPrioPolicy() : mCtl("PersWorkerThread", 3)
{
    readLevelOption(mCtl, "pers-prio-read", READ);
    readLevelOption(mCtl, "pers-prio-write", WRITE);
}

CPersJobPrioPolicy& CPersJobPrioPolicy::instance()
{
    std::lock_guard<std::mutex> guard(gPolicyLock);
    if (!gPolicy)
    {
        gPolicy.reset(new CPersJobPrioPolicy());
    }
    return *gPolicy;
}

void CPersJobPrioPolicy::recreate()
{
    std::lock_guard<std::mutex> guard(gPolicyLock);
    gPolicy.reset(new CPersJobPrioPolicy());
}
