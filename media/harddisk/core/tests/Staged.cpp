#include "Staged.hpp"

#include <hddmgr_core/DtcReporter.hpp>
#include <hddmgr_core/EideAccess.hpp>
#include <hddmgr_core/KernelHookHandler.hpp>
#include <hddmgr_core/Monitor.hpp>

#include <hddmgr_safemode/SMServiceImplLimited.hpp>

#include <plat/test/World.hpp>

#include <algorithm>
#include <chrono>

namespace staged
{

SStaged& rec()
{
    static SStaged s;
    return s;
}

void SStaged::reset()
{
    std::lock_guard<std::mutex> g(mutex);
    calls.clear();
    connection = {0};
    reopen = {0};
    temperatures = {{0, 250}};
    holdRead = false;
    readsInside = 0;
    overlapped = false;
}

void SStaged::add(const std::string& call)
{
    std::lock_guard<std::mutex> g(mutex);
    calls.push_back(call);
    cond.notify_all();
}

std::vector<std::string> SStaged::take()
{
    std::lock_guard<std::mutex> g(mutex);
    std::vector<std::string> out;
    out.swap(calls);
    return out;
}

size_t SStaged::count(const std::string& call)
{
    std::lock_guard<std::mutex> g(mutex);
    return size_t(std::count(calls.begin(), calls.end(), call));
}

bool SStaged::waitFor(const std::string& call, size_t n, int ms)
{
    std::unique_lock<std::mutex> l(mutex);
    return cond.wait_for(l, std::chrono::milliseconds(plat::test::scaledTimeout(ms)),
                         [&] { return size_t(std::count(calls.begin(), calls.end(), call)) >= n; });
}

void SStaged::releaseRead()
{
    std::lock_guard<std::mutex> g(mutex);
    holdRead = false;
    cond.notify_all();
}

namespace
{
template <class T> T next(std::deque<T>& q)
{
    T v = q.front();
    if (q.size() > 1)
        q.pop_front();
    return v;
}
} // namespace

} // namespace staged

using staged::rec;

namespace NHddMgrGeneral
{

int CEideAccess::initConnection()
{
    int rc;
    {
        std::lock_guard<std::mutex> g(rec().mutex);
        rc = staged::next(rec().reopen);
    }
    rec().add("drive reopen");
    return rc;
}

int CEideAccess::checkConnection()
{
    std::lock_guard<std::mutex> g(rec().mutex);
    return staged::next(rec().connection);
}

int CEideAccess::getEideTemperature(int32_t& temperature)
{
    std::pair<int, int32_t> r;
    {
        std::unique_lock<std::mutex> l(rec().mutex);
        if (++rec().readsInside > 1)
            rec().overlapped = true;
        r = staged::next(rec().temperatures);
        rec().calls.push_back("drive read " + std::to_string(r.second));
        rec().cond.notify_all();
        rec().cond.wait(l, [] { return !rec().holdRead; });
        --rec().readsInside;
    }
    temperature = r.second;
    return r.first;
}

void CDtcReporter::reportCriticalTemp()
{
    rec().add("dtc CriticalTemp");
}
void CDtcReporter::reportNonCriticalTemp()
{
    rec().add("dtc NonCriticalTemp");
}
void CDtcReporter::reportEIDEAccessOk()
{
    rec().add("dtc EIDEAccessOk");
}
void CDtcReporter::lockDtcAccess()
{
    rec().add("dtc lock");
}
void CDtcReporter::unlockDtcAccess()
{
    rec().add("dtc unlock");
}

void CMonitor::processEvent(const SEventData& data)
{
    rec().add("monitor " + std::to_string(data.value));
}

void CKernelHookHandlerBase::processKernelHook()
{
    rec().add("kernel hook handler");
}

} // namespace NHddMgrGeneral

void staged::CSafeModeRecorder::start()
{
    rec().add("safemode start");
}
void staged::CSafeModeRecorder::postHddAvailable()
{
    rec().add("safemode available");
}
void staged::CSafeModeRecorder::postHddUnavailable()
{
    rec().add("safemode unavailable");
}
void staged::CSafeModeRecorder::postHddTempState(ETempState state)
{
    static const char* const names[] = {"TEMP_STATE_UNKNOWN", "TEMP_STATE_TOO_LOW", "TEMP_STATE_NORMAL",
                                        "TEMP_STATE_SENSOR_ERROR"};
    rec().add(std::string("safemode ") + names[int(state) & 3]);
}
