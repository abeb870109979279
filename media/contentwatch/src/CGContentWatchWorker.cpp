#include <contentwatch/CGContentWatchWorker.hpp>
#include <contentwatch/CGMcdRuleEvent.hpp>

#include <plat/fd.h>

#include <runtime/ZyThread.hpp>

#include <corekit/ZyAssert.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <bitset>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <vector>

namespace
{
CZyTraceScopeDef sTrace("ContentWatch_CGContentWatchWorker", "common");
CZyTraceScopeDef sSpam("ContentWatch_spammer", "CGContentWatchWorker");

// 40 % of the watchdog limit must cover one wait.
unsigned int const kWatchdogMarginMs = 2000;
} // namespace

char const* const CGContentWatchWorker::sThreadName = "ContentWatchWorker";

CGContentWatchWorker::CGContentWatchWorker(CRuleListMgr* rules) : mSignalsBlocked(false), mpRules(rules) {}

unsigned short CGContentWatchWorker::start(CRuleListMgr* rules)
{
    return TZyThread<CGContentWatchWorker>::start(sThreadName, rules);
}

void CGContentWatchWorker::helperBlockAllSignals()
{
    sigset_t all;
    sigset_t previous;
    sigemptyset(&previous);
    if (sigfillset(&all) != 0)
    {
        ZY_FATAL_ERROR("sigfillset() failed!");
    }
    int const rc = pthread_sigmask(SIG_BLOCK, &all, &previous);
    if (rc != 0)
    {
        CZyTraceScope(sTrace).sendFormattedError("helperBlockAllSignals() failed with <%i|%s>", rc, std::strerror(rc));
        return;
    }
    mSignalsBlocked = true;
    unsigned long long mask = 0;
    for (int n = 1; n <= 64; ++n)
    {
        if (sigismember(&previous, n) == 1)
        {
            mask |= 1ULL << (n - 1);
        }
    }
    CZyTraceScope(sTrace).sendFormattedMessage(
        "helperBlockAllSignals() successful, previously signal mask was 0x%016llx", mask);
}

int CGContentWatchWorker::execute()
{
    if (!mSignalsBlocked)
    {
        helperBlockAllSignals();
    }
    std::uint32_t const limit = CZyThread::getWatchdogLimit();
    if (4u * limit / 10u < kWatchdogMarginMs)
    {
        CZyTraceScope(sTrace).sendFormattedError("ContentWatch : %i wdog timeout is not sufficient! WDog errors can be "
                                                 "expected!",
                                                 static_cast<int>(limit));
    }
    CZyTraceScope const spam(sSpam);
    spam.sendFormattedMessage("[spam] prepare for notifications...");

    int result = 0;
    std::vector<int> fds;
    std::bitset<FD_LIMIT> readSet;
    int highest = -1;
    if (mpRules == nullptr || !mpRules->getRulesToMonitor(fds) || fds.size() < 2)
    {
        result = WAIT_MS;
    }
    else
    {
        for (int fd : fds)
        {
            if (fd < 0 || fd >= FD_LIMIT)
            {
                CZyTraceScope(sTrace).sendFormattedError("Fd(%d) of exceeds FD_SETSIZE=%d!", fd,
                                                         static_cast<int>(FD_LIMIT));
                result = WAIT_MS;
                break;
            }
            readSet.set(static_cast<std::size_t>(fd));
            highest = fd > highest ? fd : highest;
        }
    }
    if (result == 0)
    {
        spam.sendFormattedMessage("[spam] wait for notifications...");
        // The rule descriptors are the platform's, so the wait is its poll.
        std::vector<pollfd> polled;
        for (int fd = 0; fd <= highest; ++fd)
        {
            if (readSet.test(static_cast<std::size_t>(fd)))
            {
                polled.push_back(pollfd{fd, POLLIN, 0});
            }
        }
        int const n = plat_poll(polled.data(), static_cast<nfds_t>(polled.size()), WAIT_MS);
        if (n < 0)
        {
            int const e = errno;
            CZyTraceScope(sTrace).sendFormattedError("select() failed with <%i|%s>", e, std::strerror(e));
            result = WAIT_MS;
        }
        else if (n > 0)
        {
            CZyTraceScope(sTrace).sendFormattedMessage("select() reported updates");
            std::bitset<FD_LIMIT> readable;
            for (pollfd const& p : polled)
            {
                if ((p.revents & (POLLIN | POLLERR | POLLHUP)) != 0)
                {
                    readable.set(static_cast<std::size_t>(p.fd));
                }
            }
            std::vector<int> ready;
            for (int fd : fds)
            {
                if (readable.test(static_cast<std::size_t>(fd)))
                {
                    ready.push_back(fd);
                    readable.reset(static_cast<std::size_t>(fd));
                }
            }
            tMcdRuleStates updates;
            if (mpRules->processRuleUpdates(ready, updates))
            {
                (new CGMcdRuleEvent(updates))->send();
            }
        }
    }
    spam.sendFormattedMessage("[spam] wait timeout : %i ms", result);
    return result;
}
