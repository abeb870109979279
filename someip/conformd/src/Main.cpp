// someip_conformd: one instance of the enhanced-testability service on the
// SOME/IP library. The dispatcher loop runs in a thread of its own; SIGTERM
// or SIGINT, taken by the loop through a signalfd, ends the program with 0.
#include <conformd/SomeIPEnhancedTestabilityServiceServerImpl.hpp>

#include <someip/Logger.hpp>
#include <someip/ProgramSupport.hpp>
#include <someip/ServiceConfigurationManager.hpp>

#include <fcntl.h>
#include <libgen.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

using namespace SomeIP;

namespace
{

// The end of the program, in the dispatcher thread: the service is hidden
// and released while the loop still runs its withdrawal, then the loop stops.
// A signal before main handed the service over waits for it on a short
// timer of the loop.
class CStopSignals : public CHandler, public std::enable_shared_from_this<CStopSignals>
{
public:
    CStopSignals(CDispatcher& d, int fd) : mDispatcher(d), mFd(fd) {}
    ~CStopSignals() override { ::close(mFd); }
    void hand(std::shared_ptr<CSomeIPEnhancedTestabilityServiceServerImpl> service)
    {
        std::lock_guard<std::mutex> hold(mLock);
        mService = std::move(service);
        mHanded = true;
    }
    int exec(int fd, int) override
    {
        if (!mStopping)
        {
            signalfd_siginfo info;
            while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                logWarning() << "someip_conformd: signal " << static_cast<int>(info.ssi_signo) << ", stopping"
                             << CLogger::_ENDLOG;
            mDispatcher.removeFD(fd);
            mStopping = true;
        }
        std::shared_ptr<CSomeIPEnhancedTestabilityServiceServerImpl> service;
        bool handed = false;
        {
            std::lock_guard<std::mutex> hold(mLock);
            handed = mHanded;
            if (handed)
                service.swap(mService);
        }
        // Outside the lock: a timer expiry reaches us under the dispatcher's.
        if (!handed)
        {
            mDispatcher.addTimer(10, weak_from_this(), false);
            return 0;
        }
        if (service)
            service->hideService();
        service.reset();
        mDispatcher.stop();
        return 0;
    }
    int fd() const { return mFd; }

private:
    CDispatcher& mDispatcher;
    int mFd;
    bool mStopping = false;
    std::mutex mLock;
    bool mHanded = false;
    std::shared_ptr<CSomeIPEnhancedTestabilityServiceServerImpl> mService;
};

// The log file of -f: the loggers keep a reference to it for the life of
// the process.
std::unique_ptr<CLogFileStream> gLogStream;

void* runDispatcher(void* d)
{
    static_cast<CDispatcher*>(d)->run();
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
        {
            printUsage(argv[0], "someip_conformd",
                       {"", "%C enhanced testability server ", "",
                        "Usage:", "%C [ -i <instanceID> ] [-c <configurationfile>] ", ""});
            return 0;
        }

    // The stop signals are taken by the loop; every thread inherits the mask.
    // Blocked first, so a signal early in the start is not lost.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    int instanceId = 1;
    int verbosity = 2;
    bool msgLogging = false;
    bool noDiscovery = false;
    // The C library refuses ';' as an option letter: its reports are made
    // here, in its words, and "-;" passes without one.
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "c:s;i:f:v:")) != -1)
    {
        switch (c)
        {
        case '?':
            if (optopt == ';')
                break;
            if (optopt && std::strchr("cifv", optopt))
                std::fprintf(stderr, "%s: option requires an argument -- '%c'\n", argv[0], optopt);
            else
                std::fprintf(stderr, "%s: invalid option -- '%c'\n", argv[0], optopt);
            break;
        case 'c':
            // A file that cannot be read, or holds no record, would leave the
            // service without its endpoints.
            if (CServiceConfigurationManager::loadConf(optarg) <= 0)
            {
                std::fprintf(stderr, "Could not load configuration file: %s\n", optarg);
                return 1;
            }
            break;
        case 's':
            noDiscovery = true;
            break;
        case 'i':
            instanceId = std::atoi(optarg);
            std::printf("instanceId = %d\n", instanceId);
            break;
        case 'f':
            // A further -f finds the stream open and leaves it in use.
            if (!gLogStream && !(gLogStream = CLogFileStream::open(optarg)))
            {
                std::fprintf(stderr, "Could not open log file: %s\n", optarg);
                return 1;
            }
            break;
        case 'v':
        {
            const int v = std::atoi(optarg);
            verbosity = v <= 4 ? v : 3;
            msgLogging = true;
            break;
        }
        default:
            break;
        }
    }

    std::ostream& logTo = gLogStream ? *gLogStream : std::cout;
    CLogger::init(logTo, verbosity);
    CMsgLogger::init(logTo, msgLogging, verbosity);

    if (noDiscovery)
        CServiceConfigurationManager::useServiceDiscovery = false;
    std::printf("Config loaded %d\n", noDiscovery ? 0 : 1);
    std::fflush(stdout);

    const int sfd = signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
    if (sfd < 0)
    {
        std::fprintf(stderr, "someip_conformd: signalfd: %s\n", std::strerror(errno));
        return 1;
    }

    {
        CDispatcher dispatcher(128);
        // Set up here, not lazily in the loop thread, which races this thread's
        // first watches and wake-ups.
        dispatcher.initRun();
        CSomeIPProtocolAdapter adapter(dispatcher);
        auto stopSignals = std::make_shared<CStopSignals>(dispatcher, sfd);
        dispatcher.addFD(stopSignals->fd(), WATCH_READ, stopSignals);
        pthread_t loop;
        if (pthread_create(&loop, nullptr, runDispatcher, &dispatcher) != 0)
            return 0;
        {
            auto service = std::make_shared<CSomeIPEnhancedTestabilityServiceServerImpl>(
                adapter, static_cast<uint16_t>(instanceId));
            service->revealService();
            stopSignals->hand(std::move(service));
        }
        pthread_join(loop, nullptr);
    }
    std::cout.flush();
    gLogStream.reset();
    return 0;
}
