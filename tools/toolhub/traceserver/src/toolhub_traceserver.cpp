// libtoolhubtraceserver: toolhub's connection to the trace server, on the
// trace client. Tool messages become text records; the trace server's
// remote commands "toolhub_start" ... "toolhub_error_status" call toolhub's
// callbacks with the parameters by name.
#include <toolhub/toolhub_traceserver.h>

#include <tapclient/TraceThread.hpp>
#include <tapclient/ZyTraceCallbackDef.hpp>
#include <tapclient/ZyTraceChannel.hpp>
#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTracePersistence.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

CZyTraceScopeDef gsTraceServerScopeDef_toolhub_tools("toolhub", "tools");

namespace
{
using ZyTraceCallbackType::INTEGER;
using ZyTraceCallbackType::STRING;

std::atomic<ts_any_fn> g_cb[13];
std::mutex g_mu;
std::string g_name = "toolhub";

template <class F> F cb(int id)
{
    return reinterpret_cast<F>(g_cb[id].load());
}

std::string text(CZyTraceCallbackDef& def, CZyTraceCallbackParam& p)
{
    CZyString s;
    if (!def.getString(p, s))
        return "";
    return std::string(s.getBuffer());
}

int integer(CZyTraceCallbackDef& def, CZyTraceCallbackParam& p)
{
    int v = 0;
    def.getInt(p, v);
    return v;
}

// Each command answers its result word, and the text commands their text.
int cbStart(int);
CZyTraceCallbackDef gStart(cbStart, "toolhub_start", "starts a tool: NAME, VERSION, ARGS (in quotes), SINK");
CZyTraceCallbackParam gStartName(gStart, "NAME", STRING);
CZyTraceCallbackParam gStartVersion(gStart, "VERSION", STRING);
CZyTraceCallbackParam gStartArgs(gStart, "ARGS", STRING);
CZyTraceCallbackParam gStartSink(gStart, "SINK", INTEGER);
CZyTraceCallbackRetVal gStartResult(gStart, "result", INTEGER);
int cbStart(int)
{
    auto f = cb<ts_start_fn>(TS_CB_START);
    const int r = f ? f(text(gStart, gStartName).c_str(), text(gStart, gStartVersion).c_str(),
                        text(gStart, gStartArgs).c_str(), integer(gStart, gStartSink))
                    : 1;
    gStart.returnInt(gStartResult, r);
    return r;
}

int cbStop(int);
CZyTraceCallbackDef gStop(cbStop, "toolhub_stop", "stops a tool: NAME");
CZyTraceCallbackParam gStopName(gStop, "NAME", STRING);
CZyTraceCallbackRetVal gStopResult(gStop, "result", INTEGER);
int cbStop(int)
{
    auto f = cb<ts_name_fn>(TS_CB_STOP);
    const int r = f ? f(text(gStop, gStopName).c_str()) : 1;
    gStop.returnInt(gStopResult, r);
    return r;
}

int cbStopAll(int);
CZyTraceCallbackDef gStopAll(cbStopAll, "toolhub_stopall", "stops all tools");
CZyTraceCallbackRetVal gStopAllResult(gStopAll, "result", INTEGER);
int cbStopAll(int)
{
    auto f = cb<ts_none_fn>(TS_CB_STOP_ALL);
    const int r = f ? f() : 1;
    gStopAll.returnInt(gStopAllResult, r);
    return r;
}

int cbTrigger(int);
CZyTraceCallbackDef gTrigger(cbTrigger, "toolhub_trigger", "triggers a tool: NAME, COMMAND, ARGUMENT, DATA");
CZyTraceCallbackParam gTriggerName(gTrigger, "NAME", STRING);
CZyTraceCallbackParam gTriggerCommand(gTrigger, "COMMAND", INTEGER);
CZyTraceCallbackParam gTriggerArgument(gTrigger, "ARGUMENT", INTEGER);
CZyTraceCallbackParam gTriggerData(gTrigger, "DATA", STRING);
CZyTraceCallbackRetVal gTriggerResult(gTrigger, "result", INTEGER);
int cbTrigger(int)
{
    auto f = cb<ts_trigger_fn>(TS_CB_TRIGGER);
    const int r = f ? f(text(gTrigger, gTriggerName).c_str(), integer(gTrigger, gTriggerCommand),
                        integer(gTrigger, gTriggerArgument), text(gTrigger, gTriggerData).c_str())
                    : 1;
    gTrigger.returnInt(gTriggerResult, r);
    return r;
}

int cbAttach(int);
CZyTraceCallbackDef gAttach(cbAttach, "toolhub_attach", "attaches a sink: NAME, SINK");
CZyTraceCallbackParam gAttachName(gAttach, "NAME", STRING);
CZyTraceCallbackParam gAttachSink(gAttach, "SINK", INTEGER);
CZyTraceCallbackRetVal gAttachResult(gAttach, "result", INTEGER);
int cbAttach(int)
{
    auto f = cb<ts_sink_fn>(TS_CB_ATTACH);
    const int r = f ? f(text(gAttach, gAttachName).c_str(), integer(gAttach, gAttachSink)) : 1;
    gAttach.returnInt(gAttachResult, r);
    return r;
}

int cbDetach(int);
CZyTraceCallbackDef gDetach(cbDetach, "toolhub_detach", "detaches a sink: NAME, SINK");
CZyTraceCallbackParam gDetachName(gDetach, "NAME", STRING);
CZyTraceCallbackParam gDetachSink(gDetach, "SINK", INTEGER);
CZyTraceCallbackRetVal gDetachResult(gDetach, "result", INTEGER);
int cbDetach(int)
{
    auto f = cb<ts_sink_fn>(TS_CB_DETACH);
    const int r = f ? f(text(gDetach, gDetachName).c_str(), integer(gDetach, gDetachSink)) : 1;
    gDetach.returnInt(gDetachResult, r);
    return r;
}

int cbPreload(int);
CZyTraceCallbackDef gPreload(cbPreload, "toolhub_preload_trigger",
                             "sends a command to a preload library: LIBRARY, PROCESS, COMMAND");
CZyTraceCallbackParam gPreloadLibrary(gPreload, "LIBRARY", STRING);
CZyTraceCallbackParam gPreloadProcess(gPreload, "PROCESS", STRING);
CZyTraceCallbackParam gPreloadCommand(gPreload, "COMMAND", STRING);
CZyTraceCallbackRetVal gPreloadResult(gPreload, "result", INTEGER);
int cbPreload(int)
{
    auto f = cb<ts_preload_fn>(TS_CB_PRELOAD_TRIGGER);
    const int r = f ? f(text(gPreload, gPreloadLibrary).c_str(), text(gPreload, gPreloadProcess).c_str(),
                        text(gPreload, gPreloadCommand).c_str())
                    : 1;
    gPreload.returnInt(gPreloadResult, r);
    return r;
}

// The four text queries share one shape.
int textQuery(int id, CZyTraceCallbackDef& def, CZyTraceCallbackParam& name, CZyTraceCallbackRetVal& out)
{
    auto f = cb<ts_text_fn>(id);
    char* t = f ? f(text(def, name).c_str()) : nullptr;
    def.returnString(out, CZyString(t ? t : ""));
    const int r = t ? 0 : 1;
    free(t);
    return r;
}

int cbHelp(int);
CZyTraceCallbackDef gHelp(cbHelp, "toolhub_help", "a tool's help text: NAME");
CZyTraceCallbackParam gHelpName(gHelp, "NAME", STRING);
CZyTraceCallbackRetVal gHelpText(gHelp, "text", STRING);
int cbHelp(int)
{
    return textQuery(TS_CB_HELP, gHelp, gHelpName, gHelpText);
}

int cbVersion(int);
CZyTraceCallbackDef gVersion(cbVersion, "toolhub_version", "a tool's version: NAME");
CZyTraceCallbackParam gVersionName(gVersion, "NAME", STRING);
CZyTraceCallbackRetVal gVersionText(gVersion, "text", STRING);
int cbVersion(int)
{
    return textQuery(TS_CB_VERSION, gVersion, gVersionName, gVersionText);
}

int cbStatus(int);
CZyTraceCallbackDef gStatus(cbStatus, "toolhub_status", "a tool's state: NAME");
CZyTraceCallbackParam gStatusName(gStatus, "NAME", STRING);
CZyTraceCallbackRetVal gStatusText(gStatus, "text", STRING);
int cbStatus(int)
{
    return textQuery(TS_CB_STATUS, gStatus, gStatusName, gStatusText);
}

int cbSinks(int);
CZyTraceCallbackDef gSinks(cbSinks, "toolhub_active_sinks", "a tool's sinks: NAME");
CZyTraceCallbackParam gSinksName(gSinks, "NAME", STRING);
CZyTraceCallbackRetVal gSinksText(gSinks, "text", STRING);
int cbSinks(int)
{
    return textQuery(TS_CB_ACTIVE_SINKS, gSinks, gSinksName, gSinksText);
}

int cbError(int);
CZyTraceCallbackDef gError(cbError, "toolhub_error_status", "a tool's error flag: NAME");
CZyTraceCallbackParam gErrorName(gError, "NAME", STRING);
CZyTraceCallbackRetVal gErrorResult(gError, "result", INTEGER);
int cbError(int)
{
    auto f = cb<ts_name_fn>(TS_CB_ERROR_STATUS);
    const int r = f ? f(text(gError, gErrorName).c_str()) : -1;
    gError.returnInt(gErrorResult, r);
    return r;
}

void* connectionThread(void* arg)
{
    static_cast<CTraceThread*>(arg)->run();
    return nullptr;
}

} // namespace

extern "C"
{
    void ts_toolhub_main_msg_traceserver(const char* name)
    {
        std::lock_guard<std::mutex> l(g_mu);
        g_name = name && *name ? name : "toolhub";
    }

    void toolhub_callback_toolhub_functions(int id, ts_any_fn fn)
    {
        if (id >= 1 && id <= 12)
            g_cb[id].store(fn);
    }

    pthread_t ts_establish_connection_with_traceserver(int, const char* name)
    {
        std::lock_guard<std::mutex> l(g_mu);
        // One connection per process, for its life.
        static char* argv[2] = {strdup(name && *name ? name : g_name.c_str()), nullptr};
        static CTraceThread::CZyConfig config(1, argv, argv[0], CZyDefaultBinaryTracePersistence::getInstance());
        static CTraceThread thread(config);
        static pthread_t handle;
        static bool started = false;
        if (!started)
        {
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            pthread_attr_setstacksize(&attr, 256 * 1024);
            started = pthread_create(&handle, &attr, connectionThread, &thread) == 0;
            pthread_attr_destroy(&attr);
            if (started)
                pthread_setname_np(handle, "ts_connection");
        }
        return started ? handle : pthread_t();
    }

    void ts_sink_write_traceserver(const char* tool, const char* message)
    {
        CZyTraceScope scope(gsTraceServerScopeDef_toolhub_tools);
        scope.sendMessageUnconditionally("[%s] %s", tool ? tool : "", message ? message : "");
    }
}
