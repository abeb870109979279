#include <devsim/Host.hpp>

#include <devsim/Board.hpp>
#include <devsim/BoardFile.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <pthread.h>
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
            o.nodes.push_back(v);
        else if (a == "--all-nodes")
            o.allNodes = true;
        else if (a == "--threads" && value(v) && std::atoi(v.c_str()) > 0 && std::atoi(v.c_str()) <= 64)
            o.threads = (unsigned)std::atoi(v.c_str());
        else
        {
            std::fprintf(stderr, "%s: bad option '%s'\n", prog, argv[i]);
            usage(stderr, prog);
            return 2;
        }
    }
    return runHost(o, setup);
}

int runHost(const HostOptions& options, const BoardSetup& setup)
{
    if (!options.nodes.empty() || options.allNodes)
    {
        std::fprintf(stderr, "%s: --node and --all-nodes are not available in this build\n", options.board.c_str());
        return 2;
    }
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
