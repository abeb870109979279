// someip_finderd: the unit's service-discovery daemon. One thread: the
// dispatcher's loop runs the protocol adapter, the server and the stop
// signals (through a signalfd).
#include <finderd/SDServer.hpp>

#include <someip/Dispatcher.hpp>
#include <someip/Logger.hpp>
#include <someip/ProgramSupport.hpp>
#include <someip/ServiceConfigurationManager.hpp>
#include <someip/SomeIPProtocolAdapter.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <iostream>
#include <libgen.h>
#include <memory>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace SomeIP;

namespace
{

// Stops the loop at SIGTERM or SIGINT.
class CStopSignals : public CHandler
{
public:
    CStopSignals(CDispatcher& d, int fd) : mDispatcher(d), mFd(fd) {}
    ~CStopSignals() override { ::close(mFd); }
    int exec(int fd, int) override
    {
        signalfd_siginfo info;
        while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            logWarning() << "someip_finderd: signal " << static_cast<int>(info.ssi_signo) << ", stopping"
                         << CLogger::_ENDLOG;
        // Here, in the dispatching thread, the removal applies at once;
        // after the loop it would be posted to a loop that no longer runs.
        mDispatcher.removeFD(fd);
        mDispatcher.stop();
        return 0;
    }
    int fd() const { return mFd; }

private:
    CDispatcher& mDispatcher;
    int mFd;
};

// The log file of -f: the loggers keep a reference to it for the life of
// the process.
std::unique_ptr<CLogFileStream> gLogStream;

} // namespace

int main(int argc, char** argv)
{
    int verbosity = 2;
    const char* configOption = nullptr;
    static const option kLong[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "c:f:v:h", kLong, nullptr)) != -1)
    {
        switch (c)
        {
        case 'c':
            configOption = optarg;
            break;
        case 'f':
            // A second -f finds the stream open and is ignored.
            if (!gLogStream && !(gLogStream = CLogFileStream::open(optarg)))
            {
                std::fprintf(stderr, "Could not open log file: %s\n", optarg);
                return 1;
            }
            break;
        case 'v':
            verbosity = std::atoi(optarg);
            if (verbosity > 4)
                verbosity = 4;
            break;
        case 'h':
            printUsage(argv[0], "someip_finderd",
                       {"%C someip service discovery daemon", "",
                        "Usage:", "%C [-c <configurationfile>] [-f <logfile>] [-v <verbosity>]"});
            return 0;
        default:
            // getopt reported it; the option is otherwise ignored.
            break;
        }
    }
    bool msgLoggerEnabled = true;
    if (const char* v = std::getenv("SOMEIP_LOGGER_VERBOSITY"))
    {
        const unsigned int n = static_cast<unsigned int>(std::atoi(v));
        if (n >= 1 && n <= 4)
            verbosity = static_cast<int>(n);
        else if (n == 0)
        {
            verbosity = 0;
            msgLoggerEnabled = false;
        }
    }
    const char* env = std::getenv("SOMEIP_CONFIG");
    const char* config = env ? env : configOption;

    std::ostream& logTo = gLogStream ? *gLogStream : std::cout;
    CLogger::init(logTo, verbosity);
    CMsgLogger::init(logTo, msgLoggerEnabled, verbosity);

    // A daemon without a readable configuration could never serve.
    const int cfd = config ? ::open(config, O_RDONLY | O_CLOEXEC) : -1;
    if (cfd < 0)
    {
        std::fprintf(stderr, "Could not load configuration file: %s\n", config ? config : "(none)");
        return 1;
    }
    ::close(cfd);
    CServiceConfigurationManager::loadConf(config);

    // Stop signals are taken by the loop, not by a handler.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    const int sfd = signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
    if (sfd < 0)
    {
        std::fprintf(stderr, "someip_finderd: signalfd: %s\n", std::strerror(errno));
        return 1;
    }

    {
        CDispatcher dispatcher(128);
        CSomeIPProtocolAdapter adapter(dispatcher);
        adapter.mUseServiceDiscovery = false;
        auto stopSignals = std::make_shared<CStopSignals>(dispatcher, sfd);
        // The first step makes this the dispatch thread, so the adapter adds
        // the server at once.
        dispatcher.initRun();
        dispatcher.step();
        dispatcher.addFD(stopSignals->fd(), WATCH_READ, stopSignals);
        auto server = SomeIPSD::CSDServer::create(adapter);
        server->revealService();
        dispatcher.run();
        server.reset();
    }
    return 0;
}
