// The CPU load generator's entry points and monitors.
#include "CArgumentParser.h"
#include "CHelperFunctions.h"
#include "CSimulateCPULoad.h"

#include <toolhub/toolhub_plugin.h>

#include <plat/neutrino.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#define LOADGEN_WAITING_LIST 1
#define LOADGEN_RUNNING_LIST 2

const char* loadgen_usage = "loadgen - simulate cpu load\n"
                            "usage: loadgen -n <count> [-t prio=<p>,period=<ms>,cpu=<ms>,part=<id>]... [-i] [-k ms] "
                            "[-v[v]] [-h]\n"
                            "   -n   number of worker threads (1 to 30), before any -t\n"
                            "   -t   parameters of the next worker: priority 1 to 62 (default 10), period\n"
                            "        (default 100 ms), cpu time (default 25 ms), partition\n"
                            "   -i   one idle worker per partition\n"
                            "   -k   end after this many ms (0 = never)\n"
                            "   -v   parameter summary; -vv also every worker's cycles\n"
                            "   -h   this help";

namespace
{
std::atomic<int> gWaitingActive{0};
std::atomic<int> gRunningActive{0};

int timeTest(const toolhub_tool_monitor_activate* r, void* context)
{
    return _tbox_monitor_compare(double(*static_cast<int*>(context)), r->op, double(atoi(r->value)));
}
} // namespace

extern "C"
{
    const char* get_tool_usage(void)
    {
        return loadgen_usage;
    }

    void waitingtime_observer_func(int ms)
    {
        if (gWaitingActive.load())
            _tbox_monitor_evaluate(LOADGEN_WAITING_LIST, timeTest, &ms);
    }

    void runningtime_observer_func(int ms)
    {
        if (gRunningActive.load())
            _tbox_monitor_evaluate(LOADGEN_RUNNING_LIST, timeTest, &ms);
    }

    static int stopTool(void*)
    {
        CSimulateCPULoad::mRunning.store(0);
        return 0;
    }

    static int monitorActivate(void* arg)
    {
        auto* m = static_cast<toolhub_tool_monitor_activate*>(arg);
        if (!m)
            return 1;
        if (strcmp(m->item, "waitingtime") == 0)
        {
            set_monitor_data(LOADGEN_WAITING_LIST, m);
            gWaitingActive.store(1);
            return 0;
        }
        if (strcmp(m->item, "runningtime") == 0)
        {
            set_monitor_data(LOADGEN_RUNNING_LIST, m);
            gRunningActive.store(1);
            return 0;
        }
        _tbox_printf_err(__atomic_load_n(&CHelperFunctions::mToolId, __ATOMIC_ACQUIRE),
                         "monitor: invalid trigger id (%d)", m->monitor_id);
        free(m);
        return 1;
    }

    int plugin_cb_main(toolhub_plugin_args* args)
    {
        const int tid = toolhub_plugin_begin(args, "loadgen_main");
        const int id = get_own_tool_id();
        __atomic_store_n(&CHelperFunctions::mToolId, id, __ATOMIC_RELEASE);
        CHelperFunctions::mVerbosity = 0;
        CHelperFunctions::mTerminationTime = 0;
        CSimulateCPULoad::mRunning.store(1);
        CArgumentParser::mApsSchedulerNotRunning = 0;
        gWaitingActive.store(0);
        gRunningActive.store(0);
        set_tool_callback_func(0, stopTool);
        set_tool_callback_func(2, monitorActivate);
        int error = 0;
        if (args->argc <= 0)
        {
            _tbox_printf_err(id, "no arguments specified");
            error = 1;
        }
        else
        {
            CArgumentParser parser(args->argc, args->argv);
            const int rc = parser.parse();
            error = rc < 0;
            if (rc == 0)
            {
                int own = 0;
                plat_thread_get_priority(plat_thread_self(), &own);
                plat_thread_set_priority(plat_thread_self(), parser.mControllerPrio);
                _tbox_plugin_status(id, TOOLHUB_STATUS_RUNNING);
                {
                    CSimulateCPULoad load(parser);
                    load.run();
                }
                plat_thread_set_priority(plat_thread_self(), own);
            }
        }
        release_monitor_data();
        if (error)
            _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
        _tbox_plugin_status(id, TOOLHUB_STATUS_STOPPED);
        instance_mapping_remove_entry(tid);
        return 0;
    }
}
