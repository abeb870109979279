// The components of the start-up test program: a root service in
// "ServiceA" that obeys its options and an idle component in "ServiceB".
//   --sample-exit=N     a terminate request shuts down with exit code N
//   --sample-restart=N  the first boot asks for a restart with exit code N
//   --sample-hang       the shutdown of the root never ends
//   --sample-fatal      the boot raises a fatal error
// The root logs "sample boot <restart count>" and prints "boot <count>".
// Before the start the program's start-up traces go to the system log; at
// the loop point it logs "sample threads:" with every framework thread
// ("<context id>:<name>") and at exit "sample exit with <n> threads: <names>"
// (the platform's and the sanitizer runtime's threads left out).
#include <model/ZyApplication.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>

#include <runtime/ZyApplicationManager.hpp>
#include <runtime/ZyThread.hpp>

#include <testkit/FrameworkTest.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyBinarySemaphore.hpp>
#include <corekit/ZySyslog.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace
{
char const* optionValue(CZyBootParameter const& parameter, char const* prefix)
{
    std::size_t const n = std::strlen(prefix);
    for (unsigned int i = 0; i < parameter.getArgumentCount(); ++i)
    {
        char const* const arg = parameter.getArgument(i).getBuffer();
        if (arg != nullptr && std::strncmp(arg, prefix, n) == 0)
            return arg + n;
    }
    return nullptr;
}

class CSampleRoot : public ZyApplication::CZyRootServiceStub
{
public:
    void bootApplication(CZyBootParameter const& parameter) override
    {
        unsigned int const count = parameter.getRestartCount();
        ZySyslog::logMsg(0, ZySyslog::INFO, "sample boot %u", count);
        std::printf("boot %u\n", count);
        std::fflush(stdout);
        char const* const exit = optionValue(parameter, "--sample-exit=");
        mExitCode = exit != nullptr ? std::atoi(exit) : 0;
        mHang = optionValue(parameter, "--sample-hang") != nullptr;
        if (optionValue(parameter, "--sample-fatal") != nullptr)
            doFatalError(__LINE__, "SampleComponents", "fatal error on request");
        char const* const restart = optionValue(parameter, "--sample-restart=");
        if (restart != nullptr && count == 0u)
        {
            int const code = std::atoi(restart);
            if (code != 0)
                ZyApplication::shutdown(code);
            ZyApplication::restart();
        }
    }

    void requestTerminate(CZyTerminateParameter const&) override
    {
        ZySyslog::logMsg(0, ZySyslog::INFO, "sample terminate with %d", mExitCode);
        ZyApplication::shutdown(mExitCode);
        if (mHang)
        {
            // Never signalled: the shutdown hangs in this thread's join.
            CZyBinarySemaphore never(false);
            never.lock(-1);
        }
    }

private:
    int mExitCode = 0;
    bool mHang = false;
};

class CRootComponent : public CZyComponent
{
public:
    CSampleRoot root;
};

void logThreads(void*)
{
    ZyOSTypes::SZyThreadInfo infos[32];
    unsigned int const n = CZyThread::getLocalThreadInfo(infos, 32);
    std::sort(infos, infos + n,
              [](ZyOSTypes::SZyThreadInfo const& a, ZyOSTypes::SZyThreadInfo const& b)
              { return a.contextId < b.contextId; });
    std::string line = "sample threads:";
    for (unsigned int i = 0; i < n; ++i)
        line += " " + std::to_string(infos[i].contextId) + ":" + infos[i].threadName;
    ZySyslog::logMsg(0, ZySyslog::INFO, "%s", line.c_str());
}

void logExit(void*)
{
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer's runtime keeps a thread of its own, which the
    // other builds lack: it is ended here (as before entering a sandbox), so
    // that the count is the program's in every build.
    __sanitizer_sandbox_on_notify(nullptr);
#endif
    int threads = 0;
    std::string names;
    if (DIR* const dir = opendir("/proc/self/task"))
    {
        while (dirent const* const e = readdir(dir))
        {
            if (e->d_name[0] == '.')
                continue;
            ++threads;
            char comm[64] = "";
            std::string const path = std::string("/proc/self/task/") + e->d_name + "/comm";
            if (FILE* const f = std::fopen(path.c_str(), "r"))
            {
                if (std::fgets(comm, sizeof comm, f) == nullptr)
                    comm[0] = '\0';
                std::fclose(f);
            }
            comm[std::strcspn(comm, "\n")] = '\0';
            // The platform's own threads are not the program's.
            if (std::strncmp(comm, "plat-", 5) == 0)
            {
                --threads;
                continue;
            }
            names += std::string(" ") + comm;
        }
        closedir(dir);
    }
    ZySyslog::logMsg(0, ZySyslog::INFO, "sample exit with %d threads:%s", threads, names.c_str());
}

void routeTraces(void*)
{
    fwtest::setTraceLevel("sys_orvex_appbase_application_base_ZyApplication", "execDSISingleProcess", 0xFF);
}

struct SRegister
{
    SRegister()
    {
        CZyApplicationManager& manager = CZyApplicationManager::getInstance();
        manager.registerCallback(CZyApplicationManager::ON_STARTUP, &routeTraces, nullptr);
        manager.registerCallback(CZyApplicationManager::ON_LOOP, &logThreads, nullptr);
        manager.registerCallback(CZyApplicationManager::ON_EXIT, &logExit, nullptr);
    }
} const sRegister;
} // namespace

namespace sample
{
CZyComponent* createRoot()
{
    return new CRootComponent;
}

CZyComponent* createIdle()
{
    return new CZyComponent;
}
} // namespace sample
