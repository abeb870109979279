// Entry points of the library: initialisation from the host's function
// table, the command loop thread, and the bytes coming from the PC tool.
#include <tapserver/libtapserver.h>
#include <tapserver/ZyTraceConfig.hpp>
#include <tapserver/ZyTraceDevice.hpp>
#include <tapserver/ZyTraceInterface.hpp>
#include <tapserver/ZyTraceServer.hpp>

#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZySyslog.hpp>
#include <corekit/ZyTriggerAccess.hpp>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#define TS_EXPORT __attribute__((visibility("default")))

namespace
{
const int sLogCode = 0;
typedef int (*tCommandFunction)(void* data, int length);

const libtapserver_fn_t* libtapserver_func_table = nullptr;
libtapserver_send_t libtapserver_send_cb = nullptr;
libtapserver_cmdcb_t libtapserver_cmd_cb = nullptr;
libtapserver_getsym_t libtapserver_getsym_cb = nullptr;

char* libtapserver_fnames[8] = {};
tCommandFunction libtapserver_ftable[8] = {};

const char* g_libtapserver_cmd = nullptr;
void* g_libtapserver_data = nullptr;
int g_libtapserver_len = 0;
std::atomic<bool> g_libtapserver_end{false};
std::atomic<bool> g_libtapserver_stop{false};
std::atomic<int*> g_libtapserver_statr{nullptr};

pthread_mutex_t libtapserver_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t libtapserver_cond = PTHREAD_COND_INITIALIZER;
std::atomic<bool> sLoopRunning{false};

plat_dispatch_t* dpp = nullptr;
plat_resmgr_attr_t* resmgr_attr = nullptr;
plat_dispatch_t* sAttachedDpp = nullptr;

const char sVersionStamp[] = "\n14!dev_rq5trace!1.9.2!" __DATE__ "!41\n";

int initCommand(void* data, int length)
{
    return libtapserver_init(data, length);
}

int stopCommand(void* data, int length)
{
    return libtapserver_stop(data, length);
}

void* loopThread(void*)
{
    libtapserver_loop(nullptr);
    return nullptr;
}

void notice(const char* text)
{
    if (libtapserver_send_cb != nullptr)
    {
        libtapserver_send_cb(LIBTAPSERVER_SEND_NOTICE, text, static_cast<int>(strlen(text)));
    }
}
} // namespace

// Bytes from the PC tool, read by the connection thread.
CZyByteStream libtapserver_inputstream;
CZyCriticalSection libtapserver_inputguard;
ZyOSTypes::TRIGGER_HANDLE libtapserver_inputtrigger;
namespace
{
bool sTriggerCreated = false;
}

TS_EXPORT const char* __gdev_rq5traceVersion = sVersionStamp;

bool CZyInternalMulticoreStream::waitToRead(int timeout)
{
    libtapserver_inputguard.lock();
    const bool have = libtapserver_inputstream.getReadableBytes() > 0;
    libtapserver_inputguard.unlock();
    if (have)
    {
        return true;
    }
    if (!sTriggerCreated)
    {
        usleep(static_cast<useconds_t>(timeout > 0 ? timeout : 1) * 1000u);
        return false;
    }
    return ZyTriggerAccess::wait(libtapserver_inputtrigger, timeout);
}

unsigned int CZyInternalMulticoreStream::doRead(void* destination, unsigned int count) const
{
    libtapserver_inputguard.lock();
    const unsigned n = libtapserver_inputstream.doRead(destination, count);
    if (libtapserver_inputstream.getReadableBytes() == 0)
    {
        libtapserver_inputstream.clear(); // reuse the block
    }
    libtapserver_inputguard.unlock();
    return n;
}

unsigned int CZyInternalMulticoreStream::doWrite(const void* source, unsigned int count)
{
    if (source == nullptr || count == 0 || libtapserver_send_cb == nullptr)
    {
        return 0;
    }
    const char* data = static_cast<const char*>(source);
    unsigned taken = 0;
    int idle = 0;
    while (taken < count)
    {
        const int r = libtapserver_send_cb(LIBTAPSERVER_SEND_DATA, data + taken, static_cast<int>(count - taken));
        if (r < 0)
        {
            break;
        }
        if (r == 0)
        {
            // A host that takes nothing for a while ends the frame.
            if (++idle > 100)
            {
                break;
            }
            usleep(1000);
            continue;
        }
        idle = 0;
        taken += static_cast<unsigned>(r) < count - taken ? static_cast<unsigned>(r) : count - taken;
    }
    return taken;
}

extern "C" TS_EXPORT int libtapserver_init(const void* table, int count)
{
    g_libtapserver_end = false;
    g_libtapserver_stop = false;
    if (count != 4 || table == nullptr)
    {
        return -1;
    }
    libtapserver_func_table = static_cast<const libtapserver_fn_t*>(table);
    libtapserver_send_cb = reinterpret_cast<libtapserver_send_t>(libtapserver_func_table[0]);
    libtapserver_cmd_cb = reinterpret_cast<libtapserver_cmdcb_t>(libtapserver_func_table[1]);
    libtapserver_getsym_cb = reinterpret_cast<libtapserver_getsym_t>(libtapserver_func_table[2]);

    for (int i = 0; i < 8; ++i)
    {
        free(libtapserver_fnames[i]);
        libtapserver_fnames[i] = nullptr;
        libtapserver_ftable[i] = nullptr;
    }
    libtapserver_fnames[0] = strdup("setcb");
    libtapserver_ftable[0] = initCommand;
    libtapserver_fnames[1] = strdup("stop");
    libtapserver_ftable[1] = stopCommand;

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
    {
        return -1;
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    if (!sTriggerCreated)
    {
        sTriggerCreated = ZyTriggerAccess::create(libtapserver_inputtrigger);
    }

    const char* text = getenv("LIBTAPSERVER_CONFIG");
    if (text != nullptr)
    {
        parseOptions(g_opts, text);
    }
    ts_diag(3, "Bufsize %d\n", g_opts.bufferSize);
    // The core reads its configuration while it runs: a repeated
    // initialisation takes the new host table, not new options.
    if (CZyTraceServer::spInstance == nullptr)
    {
        ts_config(&g_opts);
    }
    ts_init();

    dpp = nullptr;
    resmgr_attr = nullptr;
    if (libtapserver_getsym_cb != nullptr)
    {
        libtapserver_getsym_cb(0, &dpp, static_cast<int>(sizeof dpp));
        libtapserver_getsym_cb(1, &resmgr_attr, static_cast<int>(sizeof resmgr_attr));
    }
    if (dpp == nullptr)
    {
        pthread_attr_destroy(&attr);
        ZySyslog::logMsg(sLogCode, ZySyslog::WARNING, "resmgr_attach failed");
        return -1;
    }
    if (sAttachedDpp != dpp)
    {
        ts_device_setup(dpp, resmgr_attr);
        if (ts_device_init() != 0)
        {
            pthread_attr_destroy(&attr);
            return -1;
        }
        if (plat_pulse_attach(dpp, 0, 0, ts_data_available_handler, nullptr) < 0)
        {
            ZySyslog::logMsg(sLogCode, ZySyslog::WARNING, "pulse_attach failed: errno=%d", errno);
            pthread_attr_destroy(&attr);
            return -1;
        }
        ts_own_coid = plat_message_connect(dpp, 0);
        if (ts_own_coid < 0)
        {
            ZySyslog::logMsg(sLogCode, ZySyslog::WARNING, "message_connect failed: errno=%d", errno);
            pthread_attr_destroy(&attr);
            return -1;
        }
        sAttachedDpp = dpp;
    }

    if (!sLoopRunning.exchange(true))
    {
        pthread_t thread;
        if (pthread_create(&thread, &attr, loopThread, nullptr) != 0)
        {
            sLoopRunning = false;
            ZySyslog::logMsg(sLogCode, ZySyslog::WARNING, "cannot start event loop");
            pthread_attr_destroy(&attr);
            return -1;
        }
    }
    pthread_attr_destroy(&attr);
    usleep(1000);
    if (libtapserver_cmd_cb != nullptr)
    {
        static const char receiver[] = "libtapserver/libtapserver_receiver";
        libtapserver_cmd_cb(LIBTAPSERVER_CMD_RECEIVER, receiver, static_cast<int>(sizeof receiver - 1));
    }
    return 0;
}

extern "C" TS_EXPORT int libtapserver_cmd(const char* name, void* data, int length)
{
    if (name == nullptr)
    {
        return -1;
    }
    if (strcmp(name, "setcb") == 0)
    {
        return libtapserver_init(data, length);
    }
    pthread_mutex_lock(&libtapserver_mutex);
    g_libtapserver_cmd = name;
    g_libtapserver_data = data;
    g_libtapserver_len = length;
    pthread_mutex_unlock(&libtapserver_mutex);
    pthread_cond_signal(&libtapserver_cond);
    return 0;
}

extern "C" TS_EXPORT int libtapserver_stop(const void* status, int size)
{
    g_libtapserver_stop = true;
    g_libtapserver_end = true;
    if (size == 4)
    {
        g_libtapserver_statr = static_cast<int*>(const_cast<void*>(status));
    }
    return 1;
}

extern "C" TS_EXPORT int libtapserver_loop(void*)
{
    while (!g_libtapserver_end)
    {
        pthread_mutex_lock(&libtapserver_mutex);
        // A pending command is taken before waiting (it may have come first).
        if (g_libtapserver_cmd == nullptr)
        {
            const int err = pthread_cond_wait(&libtapserver_cond, &libtapserver_mutex);
            if (err != 0)
            {
                char text[128];
                const int n = snprintf(text, sizeof text, "libtapserver_loop: %s\n", strerror(err));
                if (libtapserver_send_cb != nullptr)
                {
                    libtapserver_send_cb(LIBTAPSERVER_SEND_NOTICE, text, n < 128 ? n : 127);
                }
                pthread_mutex_unlock(&libtapserver_mutex);
                usleep(1000 * 1000);
                continue;
            }
        }
        if (g_libtapserver_cmd != nullptr)
        {
            for (int i = 0; i < 8 && libtapserver_fnames[i] != nullptr; ++i)
            {
                if (strcmp(g_libtapserver_cmd, libtapserver_fnames[i]) == 0)
                {
                    libtapserver_ftable[i](g_libtapserver_data, g_libtapserver_len);
                    break;
                }
            }
            g_libtapserver_cmd = nullptr;
            g_libtapserver_data = nullptr;
            g_libtapserver_len = 0;
        }
        pthread_mutex_unlock(&libtapserver_mutex);
    }
    notice("libtapserver stopped\n");
    usleep(200 * 1000);
    int* status = g_libtapserver_statr.load();
    if (status != nullptr)
    {
        __atomic_store_n(status, 1, __ATOMIC_SEQ_CST); // the host polls it
    }
    sLoopRunning = false;
    kill(getpid(), SIGUSR1);
    return 0;
}

extern "C" TS_EXPORT int libtapserver_receiver(void*, const void* data, int length)
{
    if (data == nullptr && length == 0)
    {
        // A new tool: nothing of the last one's bytes or requests carries over.
        CZyTraceServer* server = CZyTraceServer::spInstance;
        auto dropInput = []()
        {
            libtapserver_inputguard.lock();
            libtapserver_inputstream.clear();
            libtapserver_inputguard.unlock();
        };
        if (server != nullptr)
        {
            server->toolConnected(dropInput);
        }
        else
        {
            dropInput();
        }
        return 0;
    }
    if (data == nullptr || length <= 0)
    {
        return 0;
    }
    libtapserver_inputguard.lock();
    // A tool that sends faster than its requests are served holds no more
    // than the cap: its bytes are dropped and the host lets it go.
    if (libtapserver_inputstream.getReadableBytes() + static_cast<unsigned>(length) > LIBTAPSERVER_MAX_TOOL_INPUT)
    {
        libtapserver_inputstream.clear();
        libtapserver_inputguard.unlock();
        notice("tool input over its cap: dropped\n");
        return -1;
    }
    libtapserver_inputstream.doWrite(data, static_cast<unsigned>(length));
    libtapserver_inputguard.unlock();
    if (sTriggerCreated)
    {
        ZyTriggerAccess::signal(libtapserver_inputtrigger);
    }
    return 0;
}

extern "C" TS_EXPORT void ts_print_version(void)
{
    printf("dev-rq5trace version %d.%d.%d (%s)\n", gTraceServerVersion.getMajor(), gTraceServerVersion.getMinor(),
           gTraceServerVersion.getPatch(), __DATE__);
}
