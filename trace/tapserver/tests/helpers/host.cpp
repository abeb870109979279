// A scripted host for the library's entry points: loads libtapserver.so
// like tapserverd does and prints what the library asks of its host.
//   tapserver_host <library>
#include <tapserver/libtapserver.h>

#include <plat/dispatch.h>
#include <plat/resmgr.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace
{
plat_dispatch_t* sDpp = nullptr;
plat_resmgr_attr_t sAttr;
std::mutex sMutex;
std::string sData;
std::atomic<int> sUsr1{0};

void say(const std::string& s)
{
    std::lock_guard<std::mutex> g(sMutex);
    printf("%s\n", s.c_str());
    fflush(stdout);
}

int sendCb(int code, const void* data, int length)
{
    if (code == LIBTAPSERVER_SEND_NOTICE)
    {
        std::string t(static_cast<const char*>(data), static_cast<size_t>(length));
        if (!t.empty() && t.back() == '\n')
        {
            t.pop_back();
        }
        say("notice " + t);
        return length;
    }
    std::lock_guard<std::mutex> g(sMutex);
    sData.append(static_cast<const char*>(data), static_cast<size_t>(length));
    return length;
}

int cmdCb(int code, const void* data, int length)
{
    say("cmdcb " + std::to_string(code) + " " +
        std::string(static_cast<const char*>(data), static_cast<size_t>(length)));
    return 0;
}

int getsymCb(int index, void* out, int size)
{
    say("getsym " + std::to_string(index) + " " + std::to_string(size));
    void* v = index == 0 ? static_cast<void*>(sDpp) : static_cast<void*>(&sAttr);
    if (size < static_cast<int>(sizeof v))
    {
        return -1;
    }
    memcpy(out, &v, sizeof v);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 2)
    {
        fprintf(stderr, "usage: %s <library>\n", argv[0]);
        return 2;
    }
    signal(SIGUSR1, [](int) { sUsr1 = 1; });
    sDpp = plat_dispatch_create();
    memset(&sAttr, 0, sizeof sAttr);
    sAttr.nparts_max = 2;
    sAttr.msg_max_size = 4096;
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr || sDpp == nullptr)
    {
        printf("load %s\n", dlerror());
        return 1;
    }
    auto init = reinterpret_cast<int (*)(const void*, int)>(dlsym(lib, "libtapserver_init"));
    auto cmd = reinterpret_cast<int (*)(const char*, void*, int)>(dlsym(lib, "libtapserver_cmd"));
    auto receiver = reinterpret_cast<int (*)(void*, const void*, int)>(dlsym(lib, "libtapserver_receiver"));
    auto stop = reinterpret_cast<int (*)(const void*, int)>(dlsym(lib, "libtapserver_stop"));
    // Only the entry points are exported, none of the code the library carries.
    say(std::string("hidden ") + (dlsym(lib, "_ZN14CZyTraceServer11getInstanceEv") == nullptr ? "yes" : "no"));
    libtapserver_fn_t table[4] = {reinterpret_cast<libtapserver_fn_t>(sendCb),
                                  reinterpret_cast<libtapserver_fn_t>(cmdCb),
                                  reinterpret_cast<libtapserver_fn_t>(getsymCb), nullptr};
    say("init3 " + std::to_string(init(table, 3)));
    say("init4 " + std::to_string(init(table, 4)));
    say("cmd-null " + std::to_string(cmd(nullptr, nullptr, 0)));
    say("setcb " + std::to_string(cmd("setcb", table, 4)));
    say("unknown " + std::to_string(cmd("nosuch", nullptr, 0)));
    // The tool's hello, delivered in pieces of one byte.
    const unsigned char hello[] = {0x80, 0x00, 0x05, 0x00, 0x00, 0x01, 0x00, 0x00, 0x26, 0x3C};
    for (unsigned char b : hello)
    {
        receiver(nullptr, &b, 1);
    }
    receiver(nullptr, nullptr, 5);
    for (int i = 0; i < 300; ++i)
    {
        {
            std::lock_guard<std::mutex> g(sMutex);
            if (sData.size() >= 17)
            {
                break;
            }
        }
        usleep(10 * 1000);
    }
    {
        std::lock_guard<std::mutex> g(sMutex);
        std::string hex;
        for (unsigned char c : sData)
        {
            char h[4];
            snprintf(h, sizeof h, "%02x", c);
            hex += (hex.empty() ? "" : " ") + std::string(h);
        }
        printf("data %s\n", hex.c_str());
        fflush(stdout);
    }
    static int status = 0;
    // The stop command first: a direct stop only sets the flags, and the
    // loop may end on them before it takes a command given after it.
    say("stop " + std::to_string(cmd("stop", &status, 4)));
    for (int i = 0; i < 500 && (__atomic_load_n(&status, __ATOMIC_SEQ_CST) == 0 || sUsr1 == 0); ++i)
    {
        usleep(10 * 1000);
    }
    say("status " + std::to_string(__atomic_load_n(&status, __ATOMIC_SEQ_CST)) + " usr1 " +
        std::to_string(sUsr1.load()));
    say("stop-direct " + std::to_string(stop(nullptr, 0)));
    fflush(stdout);
    _exit(0);
}
