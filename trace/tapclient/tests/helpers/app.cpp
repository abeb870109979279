// A traced process for the client's multi-process tests.
//   tapclient_app <name> [trace options...] [--sid=<text>]
// Runs the trace thread and reads lines from stdin:
//   "msg <text>"   message on scope app_one (level tested)
//   "err <text>"   error on scope app_one
//   "levels"       prints "levels <level> <media> <aux>" of app_one and app_two
//   "status"       prints "status connected=<0|1> queued=<n>"
//   "threadname"   prints "threadname <name of the trace thread>"
//   "quit"         stops the trace thread and exits
// Prints "started" once the trace thread runs.
#include <tapclient/TraceThread.hpp>
#include <tapclient/ZyTraceCallbackDef.hpp>
#include <tapclient/ZyTraceChannel.hpp>
#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTracePersistence.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <corekit/ZyThreadCtrl.hpp>

#include <plat/neutrino.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/prctl.h>
#include <csignal>

// Runs a trace thread beside a command loop on stdin, so that a test can drive a real client
// process through pipes. The scope definitions and the callback with its parameters are globals,
// constructed before main() starts the thread. Answers go to stdout and are flushed after each
// command, as the reader may be waiting on a pipe. On "quit" or at the end of input the thread is
// stopped and joined.
CZyTraceScopeDef gsTraceServerScopeDef_app_one("app", "one");
CZyTraceScopeDef gsTraceServerScopeDef_app_two("app", "two");

namespace
{
// Declared ahead of its body because gsSum takes its address, while the body in turn uses gsSum
// and the parameters.
int sum(int argument);
CZyTraceCallbackDef gsSum(sum, "app_sum", "adds the rows of a and reports the text");
CZyTraceCallbackParam gsSumA(gsSum, "a", 1);
CZyTraceCallbackParam gsSumText(gsSum, "text", 2);
CZyTraceCallbackRetVal gsSumTotal(gsSum, "total", 1);
CZyTraceCallbackRetVal gsSumEcho(gsSum, "echo", 2);

// Adds column a of the received rows to the plain argument: argument 5 with rows 1, 2 and 3
// returns 11. The same total goes back as a return value of row 0.
int sum(int argument)
{
    int total = argument;
    for (short row = 0; row < gsSum.getRowsReceived(); ++row)
    {
        int a = 0;
        gsSum.setCurrentRow(static_cast<unsigned short>(row));
        gsSum.getInt(gsSumA, a);
        total += a;
    }
    // The loop leaves the last row selected, but the text is taken from the first.
    gsSum.setCurrentRow(0);
    CZyString text;
    gsSum.getString(gsSumText, text);
    gsSum.setReturnRow(0);
    gsSum.returnInt(gsSumTotal, total);
    gsSum.returnString(gsSumEcho, text);
    return total;
}

// Adapter that lets startThread() run a CTraceThread. It borrows the pointer, so the trace object
// has to outlive the started thread.
struct SRunner : CZyThreadCtrl::IRunnable
{
    CTraceThread* thread;
    void run() override { thread->run(); }
};
} // namespace

int main(int argc, char** argv)
{
    // Linux kills this process when the thread that spawned it ends, so an aborted test leaves no
    // stray client.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc < 2 || !strcmp(argv[1], "-h") || !strcmp(argv[1], "--help"))
    {
        printf("usage: %s <name> [trace options...] [--sid=<text>]\n", argv[0]);
        return argc < 2 ? 2 : 0;
    }
    // Static, so the pointer passed to setSIDIdentInfo() stays valid until the process exits.
    static std::string sid;
    for (int i = 2; i < argc; ++i)
    {
        if (!strncmp(argv[i], "--sid=", 6))
        {
            sid = argv[i] + 6;
            CZyTraceHelper::setSIDIdentInfo(sid.c_str());
        }
    }
    CZyDefaultBinaryTracePersistence& storage = CZyDefaultBinaryTracePersistence::getInstance();
    // Shifting argv by one puts the name in the slot of the program name, and the options follow
    // from index 1 as in an ordinary argv.
    CTraceThread::CZyConfig config(argc - 1, argv + 1, argv[1], storage);
    CTraceThread trace(config);
    SRunner runner;
    runner.thread = &trace;
    const int tid = CZyThreadCtrl::startThread(runner, false, CZyThreadCtrl::PRIORITY_NORMAL, 0);
    printf("started %d\n", tid);
    fflush(stdout);
    CZyTraceScope one(gsTraceServerScopeDef_app_one);
    std::string line;
    while (std::getline(std::cin, line))
    {
        // The space is part of the match, so a bare "msg" is ignored. The text goes through "%s",
        // which keeps percent signs in it from being read as formats.
        if (line.compare(0, 4, "msg ") == 0)
        {
            one.sendFormattedMessage("%s", line.c_str() + 4);
        }
        else if (line.compare(0, 4, "err ") == 0)
        {
            one.sendFormattedError("%s", line.c_str() + 4);
        }
        else if (line == "levels")
        {
            printf("levels %02x %02x %02x %02x %02x %02x\n", gsTraceServerScopeDef_app_one.getLevel(),
                   gsTraceServerScopeDef_app_one.getMedia(), gsTraceServerScopeDef_app_one.getAuxiliary(),
                   gsTraceServerScopeDef_app_two.getLevel(), gsTraceServerScopeDef_app_two.getMedia(),
                   gsTraceServerScopeDef_app_two.getAuxiliary());
        }
        else if (line == "status")
        {
            printf("status connected=%d queued=%d\n", config.mChannel->isConnected() ? 1 : 0,
                   config.mChannel->getQueueCount());
        }
        else if (line == "threadname")
        {
            char name[PLAT_THREAD_NAME_MAX + 1] = {0};
            plat_thread_get_name(tid, name, sizeof name);
            printf("threadname %s\n", name);
        }
        else if (line == "quit")
        {
            break;
        }
        fflush(stdout);
    }
    // stop() has to come before join(), which waits for run() to return.
    trace.stop();
    CZyThreadCtrl::join(tid, 5000);
    printf("bye\n");
    fflush(stdout);
    return 0;
}
