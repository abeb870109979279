#include <startup/ZyGeneratedConfig.hpp>
#include <startup/ZyStartupFunctions.hpp>

#include <model/ZyApplication.hpp>
#include <model/ZyComponentRegistry.hpp>
#include <model/ZyWatchdogConfig.hpp>

#include <runtime/ZyIntraThreadComm.hpp>
#include <runtime/ZyKernelTrace.hpp>
#include <runtime/ZyThread.hpp>

#include <corekit/ZyMemory.hpp>
#include <corekit/ZyOperatingSystem.hpp>

#include <plat/neutrino.h>

#include <cstring>
#include <new>
#include <pthread.h>

namespace ZySystemConfig
{
void buildSystemConfig(SZySystemConfig& config, std::uint32_t warningPercentage)
{
    std::memset(&config, 0, sizeof config);
    config.warningPercentage = warningPercentage;
    config.processIndex = getProcessIndex();
    config.defaultStackSize = static_cast<std::uint32_t>(ZyOperatingSystem::sDefaultStackSize);
    config.defaultPriority = static_cast<std::uint8_t>(ZyOperatingSystem::sNormalPriority & 0xFF);

    std::uint32_t processCount = 0;
    char const* const* const processNames = getProcessNames(processCount);
    if (processCount != 0u)
    {
        char const** names =
            static_cast<char const**>(allocateMemory(static_cast<std::uint32_t>(processCount * sizeof(char const*))));
        if (names != nullptr)
        {
            for (std::uint32_t i = 0; i < processCount; ++i)
                names[i] = processNames != nullptr ? processNames[i] : nullptr;
            config.processConfig.count = processCount;
            config.processConfig.names = names;
        }
    }

    std::uint32_t threadCount = 0;
    std::uint32_t processOfCount = 0;
    char const* const* const threadNames = getThreadNames(threadCount);
    std::uint32_t const* const processOf = getThreadProcesses(processOfCount);
    if (threadCount != 0u)
    {
        SZyThreadEntry* threads = static_cast<SZyThreadEntry*>(
            allocateMemory(static_cast<std::uint32_t>(threadCount * sizeof(SZyThreadEntry))));
        if (threads != nullptr)
        {
            for (std::uint32_t i = 0; i < threadCount; ++i)
            {
                // A thread the process table leaves out belongs to no process.
                std::uint32_t const process = processOf != nullptr && i < processOfCount ? processOf[i] : 0xFFFFFFFFu;
                threads[i] = SZyThreadEntry{threadNames != nullptr ? threadNames[i] : nullptr, 0u, process};
                if (config.processIndex >= 0 && process == static_cast<std::uint32_t>(config.processIndex))
                    ++config.numThreads;
            }
            config.threadConfig.count = threadCount;
            config.threadConfig.threads = threads;
        }
    }
}

void freeSystemConfig(SZySystemConfig& config)
{
    releaseMemory(const_cast<SZyThreadEntry*>(config.threadConfig.threads));
    releaseMemory(const_cast<char const**>(config.processConfig.names));
    std::memset(&config, 0, sizeof config);
}

char const* processNameOf(SZySystemConfig const& config)
{
    char const* name = nullptr;
    if (config.processIndex >= 0)
        name = processName(config.processConfig, static_cast<std::uint32_t>(config.processIndex));
    return name != nullptr ? name : "<unknown>";
}
} // namespace ZySystemConfig

namespace ZyStartup
{
void makeComponentRegistry(CZyComponentRegistry& registry)
{
    registry = CZyComponentRegistry(ZySystemConfig::getRegistryEntries(), ZySystemConfig::getRegistryEntryCount());
}

bool createChannel(int& channelId)
{
    channelId = plat_channel_create(PLAT_NTO_CHF_UNBLOCK);
    return channelId != -1;
}

void constructIntraThreadBlocks(CZyIntraThreadComm* blocks, std::uint32_t count, ZyTimer::SZyTimerServer& server)
{
    for (std::uint32_t i = 0; blocks != nullptr && i < count; ++i)
        new (&blocks[i]) CZyIntraThreadComm(server);
}

void destroyIntraThreadBlocks(CZyIntraThreadComm* blocks, std::uint32_t count)
{
    for (std::uint32_t i = count; blocks != nullptr && i > 0; --i)
        blocks[i - 1].~CZyIntraThreadComm();
}

void traceProcessEvent(std::uint32_t applicationCode, int pid, int processIndex)
{
    if (ZyKernelTrace::USE_KERNEL_EVENTS)
        ZyKernelTrace::traceORVEXProcess_intern(static_cast<int>(applicationCode), pid, processIndex);
}

void onFatalError(void*)
{
    ZyApplication::shutdown(1);
    CZyThread::terminate();
}

int chooseProcessArgc(int runtimeArgc, int argc, char const* const* table)
{
    int const wanted = runtimeArgc == 0 || runtimeArgc > 100 ? argc : runtimeArgc;
    // The reader copies that many entries of the table.
    int held = 0;
    while (table != nullptr && held < wanted && table[held] != nullptr)
        ++held;
    return held;
}

std::size_t stackAvailable()
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return 0;
    void* low = nullptr;
    std::size_t size = 0;
    int const rc = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return 0;
    // The stack grows down: what lies between its low end and this frame.
    char const* const here = static_cast<char const*>(__builtin_frame_address(0));
    char const* const bottom = static_cast<char const*>(low);
    return here > bottom ? static_cast<std::size_t>(here - bottom) : 0u;
}
} // namespace ZyStartup
