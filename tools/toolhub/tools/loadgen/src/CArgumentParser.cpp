#include "CArgumentParser.h"

#include "CHelperFunctions.h"

#include <toolhub/toolhub_plugin.h>

#include <plat/sched.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

int32_t CArgumentParser::mApsSchedulerNotRunning = 0;

extern const char* loadgen_usage;

namespace
{
int id()
{
    return __atomic_load_n(&CHelperFunctions::mToolId, __ATOMIC_ACQUIRE);
}

bool isNumber(const char* s)
{
    if (*s == '-' || *s == '+')
        ++s;
    return isdigit((unsigned char)*s) != 0;
}

// Partitions in use: the platform always has "System", so more than that.
int partitionCount()
{
    struct plat_aps_lookup_parms lookup = {"System", -1};
    struct plat_aps_parms parms = {0};
    if (plat_sched_ctl(PLAT_SCHED_APS_LOOKUP, &lookup, sizeof lookup) != 0 ||
        plat_sched_ctl(PLAT_SCHED_APS_QUERY_PARMS, &parms, sizeof parms) != 0 || parms.num_partitions < 2)
        return -1;
    return parms.num_partitions;
}
} // namespace

CArgumentParser::CArgumentParser(int argc, char** argv) : mArgc(argc), mArgv(argv)
{
    for (int i = 0; i < LOADGEN_MAX_THREADS; ++i)
    {
        mPrio[i] = 10;
        mPeriod[i] = 100;
        mCpu[i] = 25;
        mPart[i] = 0;
    }
}

int CArgumentParser::parseThread(char* text, int index)
{
    static char* const tokens[] = {(char*)"prio", (char*)"period", (char*)"cpu", (char*)"part", nullptr};
    char* cursor = text;
    while (*cursor)
    {
        char* value = nullptr;
        char* word = cursor;
        const int which = _tbox_getsubopt(&cursor, tokens, &value);
        if (which < 0)
        {
            _tbox_printf_err(id(), "Invalid Option '%s'", word);
            return -1;
        }
        if (!value)
        {
            _tbox_printf_err(id(), "Missing value for '%s'", tokens[which]);
            return -1;
        }
        const int v = (int)strtol(value, nullptr, 0);
        switch (which)
        {
        case 0:
            if (v > LOADGEN_MAX_PRIO)
            {
                _tbox_printf_err(id(), "Invalid priority: %d", v);
                return -1;
            }
            mPrio[index] = v;
            if (v > mControllerPrio)
                mControllerPrio = v;
            break;
        case 1:
            mPeriod[index] = v;
            break;
        case 2:
            mCpu[index] = v;
            break;
        default:
            mPart[index] = v;
        }
    }
    return 0;
}

int CArgumentParser::parse()
{
    toolhub_getopt_state o;
    memset(&o, 0, sizeof o);
    o.argc = mArgc;
    o.argv = mArgv;
    o.optstring = "n:t:k:ivh";
    o.opterr = 1;
    int threads = 0; // -t seen
    int idle = 0;
    int others = 0; // options other than -v
    for (int c; (c = _tbox_getopt(&o)) != -1;)
    {
        if (o.optarg && o.optarg[0] == '-' && !isNumber(o.optarg))
        {
            _tbox_printf_err(id(), "Missing option argument for '-%c'", c);
            return -1;
        }
        if (c != 'v')
            ++others;
        switch (c)
        {
        case 'n':
        {
            const int n = atoi(o.optarg);
            if (mThreadCount != 0)
            {
                _tbox_printf_err(id(), "Duplicate definition of thread count!");
                return -1;
            }
            if (n > LOADGEN_MAX_THREADS)
            {
                _tbox_printf_err(id(), "Exceeded maximum thread count: %d(%d)", n, LOADGEN_MAX_THREADS);
                return -1;
            }
            if (n <= 0)
            {
                _tbox_printf_err(id(), "Illegal value for thread count: %d", n);
                return -1;
            }
            mThreadCount = n;
            break;
        }
        case 't':
            if (mThreadCount == 0)
            {
                _tbox_printf_err(id(), "First argument must be the number of threads!");
                return -1;
            }
            if (threads >= mThreadCount)
            {
                _tbox_printf_err(id(), "Number of configured threads ('-n %d') exceeds thread count!", mThreadCount);
                return -1;
            }
            if (parseThread(o.optarg, threads++) != 0)
                return -1;
            break;
        case 'i':
        {
            const int parts = partitionCount();
            if (parts < 0)
                break;
            if (mThreadCount + idle + parts > LOADGEN_MAX_THREADS)
            {
                _tbox_printf_err(id(), "Exceeded maximum thread count: %d(%d)", mThreadCount + idle + parts,
                                 LOADGEN_MAX_THREADS);
                return -1;
            }
            for (int p = 0; p < parts; ++p)
            {
                const int at = mThreadCount + idle + p;
                mPrio[at] = 1;
                mPeriod[at] = 100;
                mCpu[at] = 100;
                mPart[at] = p;
            }
            idle += parts;
            break;
        }
        case 'k':
        {
            const int k = atoi(o.optarg);
            if (k < 0)
            {
                _tbox_printf_err(id(), "Invalid termination time: %d", k);
                return -1;
            }
            CHelperFunctions::mTerminationTime = k;
            break;
        }
        case 'v':
            ++CHelperFunctions::mVerbosity;
            break;
        case 'h':
            _tbox_printf(id(), "%s", loadgen_usage);
            return 1;
        default:
            _tbox_printf_err(id(), "%s", loadgen_usage);
            return -1;
        }
    }
    if (others == 0 && CHelperFunctions::mVerbosity > 0)
    {
        _tbox_printf_err(id(), "%s", loadgen_usage);
        return -1;
    }
    mPartitions = idle;
    mThreadCount += idle;
    if (mControllerPrio != LOADGEN_MAX_PRIO)
        ++mControllerPrio;
    if (mThreadCount == 0)
    {
        _tbox_printf_err(id(), "no threads configured");
        return -1;
    }
    return check();
}

int CArgumentParser::check()
{
    int errors = 0;
    const bool aps = partitionCount() >= 0;
    mApsSchedulerNotRunning = aps ? 0 : 1;
    for (int i = 0; i < mThreadCount; ++i)
    {
        const int n = i + 2; // the messages count the workers from 2
        if (mPrio[i] > LOADGEN_MAX_PRIO)
            _tbox_printf_err(id(), "Thread%02d: Configured priority of %d exceeds maximum user priority of %d", n,
                             mPrio[i], LOADGEN_MAX_PRIO),
                ++errors;
        else if (mPrio[i] < 1)
            _tbox_printf_err(id(), "Thread%02d: Configured priority of %d is illegal", n, mPrio[i]), ++errors;
        if (mPeriod[i] < 1)
            _tbox_printf_err(id(), "Thread%02d: Illegal value for period time (%d)", n, mPeriod[i]), ++errors;
        if (mCpu[i] < 1)
            _tbox_printf_err(id(), "Thread%02d: Illegal value for cpu time (%d)", n, mCpu[i]), ++errors;
        else if (mCpu[i] > mPeriod[i])
            _tbox_printf_err(id(),
                             "Thread%02d: Configured cpu time (%d msec) is greater than corresponding period time (%d "
                             "msec)",
                             n, mCpu[i], mPeriod[i]),
                ++errors;
        if (aps)
        {
            struct plat_aps_partition_info info;
            memset(&info, 0, sizeof info);
            info.id = mPart[i];
            if (plat_sched_ctl(PLAT_SCHED_APS_QUERY_PARTITION, &info, sizeof info) != 0)
                _tbox_printf_err(id(), "Thread%02d: Illegal partitionId(%d)\n", n, mPart[i]), ++errors;
        }
    }
    if (errors)
    {
        _tbox_printf_err(id(), "%s", loadgen_usage);
        return -1;
    }
    return 0;
}
