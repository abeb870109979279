#include <devsim/Host.hpp>

#include <devsim/Board.hpp>
#include <devsim/BoardFile.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <plat/neutrino.h>
#include <string>
#include <thread>

namespace devsim
{

namespace
{
void usage(FILE* out, const char* prog)
{
    std::fprintf(out,
                 "usage: %s [--board NAME] [--file BOARDFILE]... [--node N]... [--all-nodes] [--threads N]\n"
                 "Serves a board of simulated devices; prints \"ready\" once it serves and takes\n"
                 "control commands on stdin (answers on stdout).\n",
                 prog);
}

// The stdin and signal threads outlive runHost's board as detached threads
// that no longer touch it: they use the board under this lock while it lives.
struct StdinLink
{
    std::mutex mu;
    Board* board = nullptr;
};

std::mutex gOutMu;

void say(const std::string& text)
{
    std::lock_guard<std::mutex> g(gOutMu);
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
// The world's nodes: the directories under <runtime>/nodes.
std::vector<std::string> worldNodes()
{
    std::vector<std::string> v;
    const char* rt = plat_runtime_dir();
    DIR* d = rt ? opendir((std::string(rt) + "/nodes").c_str()) : nullptr;
    if (!d)
        return v;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            v.push_back(e->d_name);
    closedir(d);
    std::sort(v.begin(), v.end());
    return v;
}

struct NodeHost
{
    std::string node;
    pid_t pid = -1;
    int in = -1;  // its stdin
    int out = -1; // its stdout
    std::string buf;
    bool ready = false;
    bool ended = false;
    int status = 0;
};

bool spawnNode(const HostOptions& o, NodeHost& h)
{
    std::vector<std::string> args = {"/proc/self/exe"};
    if (o.args.empty())
    {
        args.insert(args.end(), {"--board", o.board, "--threads", std::to_string(o.threads)});
        for (auto& f : o.files)
            args.insert(args.end(), {"--file", f});
    }
    else
        args.insert(args.end(), o.args.begin(), o.args.end());
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "PLAT_NODE=", 10) && std::strncmp(*e, "PLAT_FS_ROOT=", 13))
            env.emplace_back(*e);
    std::string nodeDir = std::string(plat_runtime_dir()) + "/nodes/" + h.node;
    env.push_back("PLAT_NODE=" + h.node);
    env.push_back("PLAT_FS_ROOT=" + nodeDir + "/fs");
    std::vector<char*> av, ev;
    for (auto& a : args)
        av.push_back(&a[0]);
    av.push_back(nullptr);
    for (auto& e : env)
        ev.push_back(&e[0]);
    ev.push_back(nullptr);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (pipe2(out, O_CLOEXEC) != 0)
    {
        close(in[0]);
        close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawnattr_t sa;
    posix_spawnattr_init(&sa);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&sa, &none);
    posix_spawnattr_setflags(&sa, POSIX_SPAWN_SETSIGMASK);
    int rc = posix_spawn(&h.pid, av[0], &fa, &sa, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&sa);
    close(in[0]);
    close(out[1]);
    if (rc != 0)
    {
        close(in[1]);
        close(out[0]);
        return false;
    }
    h.in = in[1];
    h.out = out[0];
    return true;
}

// One host per node, joined: see Host.hpp.
int runNodes(const HostOptions& o)
{
    std::vector<std::string> names = o.allNodes ? worldNodes() : o.nodes;
    if (names.empty())
    {
        std::fprintf(stderr, "%s: no nodes to serve on\n", o.board.c_str());
        return 2;
    }
    const std::vector<std::string> known = worldNodes();
    for (auto& n : names)
        if (std::find(known.begin(), known.end(), n) == known.end())
        {
            std::fprintf(stderr, "%s: no node '%s' in this world\n", o.board.c_str(), n.c_str());
            return 2;
        }
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    signal(SIGPIPE, SIG_IGN);
    int sfd = signalfd(-1, &sigs, SFD_CLOEXEC);
    std::vector<NodeHost> hosts(names.size());
    int result = 0;
    bool ending = false;
    auto endAll = [&]
    {
        ending = true;
        for (auto& h : hosts)
            if (h.pid > 0 && !h.ended)
                kill(h.pid, SIGTERM);
    };
    for (size_t i = 0; i < names.size(); ++i)
    {
        hosts[i].node = names[i];
        if (!spawnNode(o, hosts[i]))
        {
            std::fprintf(stderr, "%s: cannot start the host of node %s: %s\n", o.board.c_str(), names[i].c_str(),
                         std::strerror(errno));
            result = 1;
            endAll();
            break;
        }
    }
    bool saidReady = false, stdinOpen = true;
    std::string inBuf;
    for (;;)
    {
        size_t running = 0;
        for (auto& h : hosts)
            running += h.pid > 0 && !h.ended;
        if (running == 0)
            break;
        std::vector<pollfd> fds;
        fds.push_back({sfd, POLLIN, 0});
        fds.push_back({stdinOpen && !ending ? 0 : -1, POLLIN, 0});
        for (auto& h : hosts)
            fds.push_back({h.out, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents & POLLIN)
        {
            signalfd_siginfo si;
            if (read(sfd, &si, sizeof si) == (ssize_t)sizeof si && si.ssi_signo != SIGCHLD)
                endAll();
            for (auto& h : hosts)
            {
                int st;
                if (h.pid > 0 && !h.ended && waitpid(h.pid, &st, WNOHANG) == h.pid)
                {
                    h.ended = true;
                    h.status = st;
                    int code = WIFEXITED(st) ? WEXITSTATUS(st) : 1;
                    if (!ending && code != 0)
                    {
                        result = code;
                        endAll();
                    }
                }
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP))
        {
            char b[4096];
            ssize_t n = read(0, b, sizeof b);
            if (n <= 0)
                stdinOpen = false;
            else
            {
                inBuf.append(b, (size_t)n);
                size_t nl;
                while ((nl = inBuf.find('\n')) != std::string::npos)
                {
                    std::string line = inBuf.substr(0, nl + 1);
                    inBuf.erase(0, nl + 1);
                    for (auto& h : hosts)
                        if (h.in >= 0 && write(h.in, line.data(), line.size()) < 0)
                        {
                        }
                }
                if (inBuf.size() > 4096)
                    inBuf.clear();
            }
        }
        for (size_t i = 0; i < hosts.size(); ++i)
        {
            NodeHost& h = hosts[i];
            if (h.out < 0 || !(fds[2 + i].revents & (POLLIN | POLLHUP)))
                continue;
            char b[4096];
            ssize_t n = read(h.out, b, sizeof b);
            if (n <= 0)
            {
                close(h.out);
                h.out = -1;
                continue;
            }
            h.buf.append(b, (size_t)n);
            size_t nl;
            while ((nl = h.buf.find('\n')) != std::string::npos)
            {
                std::string line = h.buf.substr(0, nl);
                h.buf.erase(0, nl + 1);
                if (!h.ready && line == "ready")
                    h.ready = true;
                else
                    say(h.node + ": " + line);
            }
        }
        if (!saidReady && !ending && std::all_of(hosts.begin(), hosts.end(), [](const NodeHost& h) { return h.ready; }))
        {
            saidReady = true;
            say("ready");
        }
    }
    for (auto& h : hosts)
    {
        if (h.in >= 0)
            close(h.in);
        if (h.out >= 0)
            close(h.out);
    }
    if (result == 3)
        say("cut");
    return result;
}
} // namespace

int runHost(int argc, char** argv, const std::string& defaultName, const BoardSetup& setup)
{
    HostOptions o;
    o.board = defaultName;
    const char* prog = argc > 0 ? argv[0] : defaultName.c_str();
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        auto value = [&](std::string& out) -> bool
        {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "-h" || a == "--help")
        {
            usage(stdout, prog);
            return 0;
        }
        else if (a == "--board" && value(v))
            o.board = v;
        else if (a == "--file" && value(v))
            o.files.push_back(v);
        else if (a == "--node" && value(v))
        {
            o.nodes.push_back(v);
            continue;
        }
        else if (a == "--all-nodes")
        {
            o.allNodes = true;
            continue;
        }
        else if (a == "--threads" && value(v) && std::atoi(v.c_str()) > 0 && std::atoi(v.c_str()) <= 64)
            o.threads = (unsigned)std::atoi(v.c_str());
        else
        {
            std::fprintf(stderr, "%s: bad option '%s'\n", prog, argv[i]);
            usage(stderr, prog);
            return 2;
        }
        // Everything but the node options is given again to each node's host.
        o.args.push_back(a);
        if (a != "--all-nodes" && !v.empty())
            o.args.push_back(v);
    }
    return runHost(o, setup);
}

int runHost(const HostOptions& options, const BoardSetup& setup)
{
    if (!Board::validName(options.board))
    {
        std::fprintf(stderr, "bad board name '%s' (1-64 of A-Z a-z 0-9 _ . -)\n", options.board.c_str());
        return 2;
    }
    if (!options.nodes.empty() || options.allNodes)
        return runNodes(options);
    // Signals end the host through one waiting thread; every other thread
    // (the board's too) has them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Board board(options.board);
    try
    {
        for (auto& f : options.files)
        {
            try
            {
                loadBoardFile(board, f);
            }
            catch (const BoardFileError& e)
            {
                if (e.line > 0)
                    std::fprintf(stderr, "%s:%d: %s\n", f.c_str(), e.line, e.why.c_str());
                else
                    std::fprintf(stderr, "%s\n", e.why.c_str());
                return 2;
            }
        }
        if (setup)
            setup(board);
    }
    catch (const ConfigError& e)
    {
        std::fprintf(stderr, "%s: %s\n", options.board.c_str(), e.what());
        return 2;
    }
    int err = board.start(options.threads);
    if (err)
    {
        std::fprintf(stderr, "%s: cannot serve: %s\n", options.board.c_str(), std::strerror(err));
        return 1;
    }
    auto link = std::make_shared<StdinLink>();
    link->board = &board;
    std::thread(
        [link, stopSignals]
        {
            int sig = 0;
            while (sigwait(&stopSignals, &sig) != 0)
            {
            }
            std::lock_guard<std::mutex> g(link->mu);
            if (link->board)
                link->board->requestStop(0, "");
        })
        .detach();
    std::thread(
        [link]
        {
            std::string line;
            while (std::getline(std::cin, line))
            {
                std::lock_guard<std::mutex> g(link->mu);
                if (!link->board)
                    return;
                say(link->board->command(line));
            }
        })
        .detach();
    say("ready");
    int status = 0;
    std::string message;
    board.waitStopRequest(&status, &message);
    {
        std::lock_guard<std::mutex> g(link->mu);
        link->board = nullptr;
    }
    board.stop();
    if (!message.empty())
        say(message);
    return status;
}

} // namespace devsim
