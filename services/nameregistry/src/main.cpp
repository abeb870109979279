// nameregistry: the registry of the service interfaces of this processor.
#include "Log.hpp"
#include "MasterAdapter.hpp"
#include "Nameregistry.hpp"
#include "RemoteNotificationProcessor.hpp"
#include "ResMgr.hpp"
#include "RuntimeCommands.hpp"
#include "IpcServer.hpp"
#include "TcpServer.hpp"

#include <plat/neutrino.h>
#include <plat/procmgr.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <plat/fd.h>
#include <sys/file.h>
#include <string>
#include <arpa/inet.h>
#include <getopt.h>
#include <thread>
#include <unistd.h>

namespace
{
const char* const kUsage = "usage: nameregistry [options]\n"
                           "  -h            show this text and exit\n"
                           "  -d            do not become a daemon\n"
                           "  -v            raise the verbosity (repeatable)\n"
                           "  -c            copy every log line to standard error\n"
                           "  -p path       mount point (default /srv/nameregistry)\n"
                           "  -m master     slave mode: the master's path, ipc:<port> or <address>:<port>\n"
                           "  -f file       configuration file (default /etc/nameregistry.cfg)\n"
                           "  -i id         registry id for tree mode (>= 1)\n"
                           "  -a            asynchronous extended attach (only with -i)\n"
                           "  -k code       log to the kernel trace with this event code\n"
                           "  -n strategy   notification connections: delayed, immediate or pooled\n"
                           "  -t            enable the TCP server (master port, loopback unless -b)\n"
                           "  -b addresses  as -t, binding the comma-separated addresses\n"
                           "  -T send[,recv] TCP send and receive time-outs in ms\n"
                           "  -x port       run the IPC server on this IPC master port\n"
                           "  -C, -l, -s, -q arg, -r arg   accepted, without effect\n"
                           "\n"
                           "runtime commands (written to the mount point by root or the daemon's user):\n"
                           "  verbose=<n>  console=<0|1>  connect=<d|i|p>  shutdown  disconnect=m  reconnect=m\n"
                           "\n"
                           "environment:\n"
                           "  SB_MASTER_PORT, SB_SLAVE_PORT   TCP ports of the master and of a TCP slave (3746, 3747;\n"
                           "                 0: a free port, logged)\n"
                           "  SB_HTTP_PORT  serve the status page on 127.0.0.1 at this port (0: a free port, logged)\n"
                           "  DSI_IP_TRUSTED_ADDRESSES   addresses to bind with -t and to trust as announced\n"
                           "  SB_SLAVE_RECONNECT_DELAY   ms before a reconnected slave is answered\n"
                           "\n"
                           "configuration file sections:\n"
                           "  [LOCAL] names or *.<interface>   [GLOBAL] names   [FORWARD] names or *\n"
                           "  [IPC_CHANNELS] N or N-M   [IP_REDIRECTS] <from>:<to>   [MASTER_IDS] <id>:<further id>\n";

// The signal thread reads end 0 and both onSignal and the end of main write to end 1, one byte per
// request to stop. The byte is the signal's number, or 0 when main itself is finishing. The pipe
// is global because a signal handler is handed no pointer of its own.
int gSignalPipe[2] = {-1, -1};

// The master's notifications come back on the slave port of the address
// that faces it: {port, address}, network order.
std::uint32_t gNotifyLocal = 0;
// Called by main when the port is known beforehand, otherwise by the TCP server through
// slavePortBound. The port is swapped to network order: 3747 is 0x0EA3 and is stored as the bytes
// 0E A3. A gNotifyLocal of 0, meaning that no local address was found, is passed on as 0xFFFFFFFF.
void notifyOnSlavePort(int port)
{
    Nameregistry::instance().setNotifyAddress(htons(static_cast<std::uint16_t>(port)),
                                              gNotifyLocal ? htonl(gNotifyLocal) : 0xFFFFFFFFu);
}

// Runs in signal context, where locks, allocation and logging are forbidden, so it does no more
// than write one byte. The thread in main does the real stopping.
void onSignal(int sig)
{
    // write may change errno, and the interrupted code may be just about to read the errno of its
    // own call.
    const int saved = errno;
    const char byte = static_cast<char>(sig);
    ssize_t ignored = write(gSignalPipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

// Accepts text only if all of it is a number in the range of long: "12" passes, while "12x", ""
// and an overflowing value fail. out is written even on failure ("12x" leaves 12 in it), so a
// caller that goes on must set its own fallback.
bool parseInt(const char* text, long& out)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number fail.
    errno = 0;
    out = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}
} // namespace

// Counts this start in the node's shared memory, which outlives the
// process: the registries started on this node before this one.
static std::uint32_t countStart()
{
    // O_NOFOLLOW makes the open fail if the name is a symbolic link, and mode 0600 keeps the
    // counter to its owner. A failed open returns 0, the same answer as on a first start.
    const int fd = plat_open("/dev/shmem/nameregistry.starts", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return 0;
    std::uint32_t before = 0;
    // The exclusive lock turns read, add and write into one step. Without it, two registries
    // starting together could read the same count and both return it.
    if (flock(fd, LOCK_EX) == 0)
    {
        // A newly created file is empty, so the read comes back short and the count begins at 0.
        if (pread(fd, &before, sizeof before, 0) != static_cast<ssize_t>(sizeof before))
            before = 0;
        // The first start stores 1 and returns 0, the second reads 1, stores 2 and returns 1. A
        // failed write is logged, and the count read is still returned.
        const std::uint32_t now = before + 1;
        if (pwrite(fd, &now, sizeof now, 0) != static_cast<ssize_t>(sizeof now))
            Log::msg(1, "Cannot count the registry's start");
        flock(fd, LOCK_UN);
    }
    close(fd);
    return before;
}

// Reads the options, builds the link to a master if one is named, becomes a daemon, creates the
// servers and the signal thread, sets up the registry, and then stays in resmgr.start until the
// front end ends. Teardown runs in a fixed order afterwards. Errors in the options or in the early
// setup return 255; later the result of resmgr.start is the exit code.
int main(int argc, char** argv)
{
    // getopt knows only single letters and would report --help as an improper option, so it is
    // looked for first, at any position.
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--help") == 0)
        {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    Log::Settings& s = Log::settings();
    const char* trusted = std::getenv("DSI_IP_TRUSTED_ADDRESSES");

    bool daemonize = true;
    int verbosity = 0;
    const char* path = "/srv/nameregistry";
    const char* master = nullptr;
    const char* configPath = "";
    long id = 0;
    bool idGiven = false;
    bool async = false;
    long ktrace = -1;
    bool tcp = false;
    std::string bindList;
    long ipcPort = -1;

    // Silences getopt's own messages; the default case below reports a bad option through the log.
    opterr = 0;
    int opt;
    // A colon marks an option that takes an argument. q and r have one although they do nothing,
    // so that their argument is consumed and not taken for something else.
    while ((opt = getopt(argc, argv, "hdvcp:m:f:i:ak:n:tb:T:x:Clsq:r:")) != -1)
    {
        switch (opt)
        {
        case 'h':
            std::fputs(kUsage, stdout);
            return 0;
        case 'd':
            daemonize = false;
            break;
        case 'v':
            ++verbosity;
            break;
        case 'c':
            s.console = true;
            break;
        case 'p':
            path = optarg;
            break;
        case 'm':
            master = optarg;
            break;
        case 'f':
            configPath = optarg;
            break;
        case 'i':
            idGiven = true;
            // A value that cannot be parsed becomes 0, which the check after the loop refuses like
            // any other id below 1.
            if (!parseInt(optarg, id))
                id = 0;
            break;
        case 'a':
            async = true;
            break;
        case 'k':
            if (!parseInt(optarg, ktrace))
                ktrace = -1;
            break;
        case 'n':
            // Only the first letter counts: d gives 1, i gives 0, and any other text selects
            // pooled, 2.
            s.strategy = optarg[0] == 'd' ? 1 : optarg[0] == 'i' ? 0 : 2;
            break;
        case 't':
            tcp = true;
            break;
        case 'b':
            tcp = true;
            bindList = optarg;
            break;
        case 'T':
        {
            // "500" sets both time-outs to 500 ms, and "500,200" sends with 500 and receives with
            // 200. If either part fails to parse, as in "500,", both become -1 and fall under the
            // same refusal as zero or negative values.
            long send = 0, recv = 0;
            char* comma = std::strchr(optarg, ',');
            if (comma)
            {
                *comma = '\0';
                if (!parseInt(optarg, send) || !parseInt(comma + 1, recv))
                    send = recv = -1;
            }
            else if (parseInt(optarg, send))
                recv = send;
            else
                send = recv = -1;
            if (send <= 0 || recv <= 0)
            {
                Log::err("Improper Usage");
                std::fputs(kUsage, stderr);
                return 255;
            }
            s.sendTimeoutMs = static_cast<int>(send);
            s.recvTimeoutMs = static_cast<int>(recv);
            break;
        }
        case 'x':
            if (!parseInt(optarg, ipcPort))
                ipcPort = -1;
            break;
        case 'C':
        case 'l':
        case 's':
        case 'q':
        case 'r':
            break;
        default:
            // Turned on so that the error shows on standard error even when -c was not given.
            s.console = true;
            Log::err("Improper Usage");
            std::fputs(kUsage, stderr);
            return 255;
        }
    }
    if (idGiven && id < 1)
    {
        s.console = true;
        Log::err("Invalid nameregistry identifier: %d, must be >= 1", static_cast<int>(id));
        return 255;
    }
    s.role = master ? 'S' : 'M';
    s.verbosity = verbosity;
    if (ktrace > 0)
        s.ktraceCode = static_cast<int>(ktrace);
    // Caching follows tree mode; only -a asks for it outside tree mode.
    if (!idGiven && async)
    {
        Log::err("Server caching working only in tree mode, caching will be disabled");
        async = false;
        Log::err("Asnyc mode available only when using caching, async mode will be disabled");
    }
    std::unique_ptr<MasterAdapter> masterAdapter;
    int ipcMasterPort = -1;
    if (master)
    {
        // A master string that gives no link is treated as a usage error, before anything has been
        // started.
        std::unique_ptr<MasterConnection> link = MasterConnection::create(master);
        if (!link)
        {
            s.console = true;
            Log::err("Improper Usage");
            std::fputs(kUsage, stderr);
            return 255;
        }
        // The kind must be read here, since link is empty once it has been moved into the adapter.
        // Adding 4 skips the prefix "ipc:", so "ipc:30" gives port 30.
        if (link->kind() == MasterConnection::IPC)
            ipcMasterPort = std::atoi(master + 4);
        // Without -i the adapter gets id 0, which cannot be mistaken for a given id because those
        // are at least 1.
        masterAdapter.reset(new MasterAdapter(master, std::move(link), idGiven ? static_cast<std::uint32_t>(id) : 0u));
    }
    // Addresses from -b win over the environment. The environment list alone does not enable the
    // master port, as tcp is left unchanged.
    if (bindList.empty() && trusted)
        bindList = trusted;
    // The status page is served when its port is configured.
    const bool http = std::getenv("SB_HTTP_PORT") != nullptr;

    // This has to come before the signal thread is created, because a fork carries only the
    // calling thread into the child. The flags keep the working directory, so relative paths stay
    // valid, and keep the open descriptors, so console logging still has its standard error.
    if (daemonize && plat_procmgr_daemon(0, PLAT_PROCMGR_DAEMON_NOCHDIR | PLAT_PROCMGR_DAEMON_NOCLOSE |
                                                PLAT_PROCMGR_DAEMON_NODEVNULL) < 0)
    {
        Log::err("cannot become a daemon: errno %d", errno);
        return 255;
    }

    ResMgr resmgr;
    Log::msg(1, "nameregistry %s started", master ? "slave" : "master");
    Log::msg(1, "version: %d.%d.%d", 4, 0, 57);
    Log::msg(1, "mountpoint: %s", path);
    if (idGiven)
        Log::msg(1, "id: %d", static_cast<int>(id));

    // Signals only wake a normal thread, which stops the front end.
    if (pipe2(gSignalPipe, O_CLOEXEC) != 0)
    {
        Log::err("cannot create the signal pipe: errno %d", errno);
        return 255;
    }
    std::unique_ptr<TcpServer> tcpServer;
    const bool tcpMaster = masterAdapter && masterAdapter->link().kind() == MasterConnection::TCP;
    // One TcpServer object covers the master port, the status page and the slave port, so it is
    // needed as soon as one of them is.
    if (tcp || http || tcpMaster)
    {
        TcpServer::Options o;
        o.masterPort = tcp;
        o.http = http;
        o.slavePort = tcpMaster;
        o.slavePortBound = &notifyOnSlavePort;
        o.ownChannel = &ResMgr::ownChannel;
        o.bindList = bindList;
        tcpServer.reset(new TcpServer(o));
    }
    std::unique_ptr<IpcServer> ipcServer;
    // A slave on an IPC master gets the server that belongs to that link, and a port given with -x
    // is then not used.
    if (masterAdapter && masterAdapter->link().kind() == MasterConnection::IPC)
        ipcServer = IpcServer::forSlave(ipcMasterPort, &ResMgr::ownChannel);
    else if (ipcPort >= 0)
        ipcServer.reset(new IpcServer(static_cast<int>(ipcPort)));
    // Waits for one byte and ends after it. It holds references to locals of main, so it has to be
    // joined before they are destroyed.
    std::thread signalThread(
        [&resmgr, &tcpServer, &ipcServer]
        {
            char byte = 0;
            for (;;)
            {
                const ssize_t n = read(gSignalPipe[0], &byte, 1);
                if (n < 0 && errno == EINTR)
                    continue;
                // Byte 0 comes from the end of main, where the front end has already returned and
                // nothing is left to stop here.
                if (n <= 0 || byte == 0)
                    return;
                Log::msg(1, "signal %d: stopping", static_cast<int>(byte));
                resmgr.stop();
                if (tcpServer)
                    tcpServer->stop();
                if (ipcServer)
                    ipcServer->stop();
                return;
            }
        });
    // The handlers are installed after the pipe and its reader exist; earlier, onSignal would
    // write to descriptor -1 and the signal would be lost.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGQUIT, &sa, nullptr);
    // Writing to a connection that the peer has closed then fails with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    Nameregistry::instance().init(masterAdapter.get(), plat_netmgr_remote_nd, configPath, static_cast<int>(id), idGiven,
                                  async);
    Nameregistry::instance().beginIdsAfter(countStart());
    // Notifications of an IPC slave use the port after the master's: "ipc:30" gives 31. It is
    // passed in host order, unlike the TCP port.
    if (ipcMasterPort >= 0)
        Nameregistry::instance().setNotifyAddress(static_cast<std::uint32_t>(ipcMasterPort + 1), 0);
    if (tcpMaster)
    {
        const std::uint32_t local = TcpServer::localAddressTowards(masterAdapter->link().masterAddress());
        if (local == 0)
            Log::msg(1, "Cannot retrieve local IP address");
        // Must be set before notifyOnSlavePort runs, whether called below or by the TCP server
        // once it is started.
        gNotifyLocal = local;
        const char* sp = std::getenv("SB_SLAVE_PORT");
        // Values outside 1 to 65535, and text that is no number, fall back to 3747. For "0" the
        // fallback is not announced; the real port arrives through slavePortBound.
        const int port = sp && std::atoi(sp) > 0 && std::atoi(sp) < 65536 ? std::atoi(sp) : 3747;
        // With SB_SLAVE_PORT 0 the port is known once bound.
        if (!sp || std::strcmp(sp, "0") != 0)
            notifyOnSlavePort(port);
    }

    // Set before any server or the front end starts, so that runtime commands find the link from
    // the first request on.
    RuntimeCommands::setMasterLink(masterAdapter.get());
    if (ipcServer)
        ipcServer->start();
    // A TCP server that fails to start does not end the registry: both servers are dropped,
    // including an IPC server already started, and the mount point is still served.
    if (tcpServer && !tcpServer->start())
    {
        Log::err("cannot start the TCP server: errno %d", errno);
        tcpServer.reset();
        ipcServer.reset();
    }
    const int result = resmgr.start(path, masterAdapter.get());
    if (result == EEXIST)
        Log::err("error starting nameregistry: %s already exists", path);
    else if (result != 0)
        Log::err("error starting nameregistry on %s: errno %d", path, result);

    // Wakes the signal thread when no signal came. If one did, the thread has ended already and
    // the byte stays unread, so the join returns in both cases.
    const char stopByte = 0;
    ssize_t ignored = write(gSignalPipe[1], &stopByte, 1);
    (void)ignored;
    signalThread.join();
    // After a signal the thread has already called stop on this object, which makes this the
    // second call.
    if (tcpServer)
        tcpServer->stop();
    tcpServer.reset();
    ipcServer.reset();
    RemoteNotificationProcessor::shutdown();
    // Clears the raw pointer before masterAdapter, which owns the object, is destroyed on return.
    RuntimeCommands::setMasterLink(nullptr);
    return result;
}
