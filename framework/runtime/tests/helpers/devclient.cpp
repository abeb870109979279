// A client of a component device, driven line by line from stdin:
//   open <path> r|w|rw          -> "open ok" | "open error <errno>"
//   read <n>                    -> "read <result> <errno> <data>"
//   write <text>                -> "write <result> <errno>"
//   rawwrite <claimed> <text>   -> "rawwrite <result> <errno>": a write message
//                                  whose header claims more bytes than follow
//   devctl <dcmd> <n> [<text>]  -> "devctl <error> <dev_info> <data>" (dcmd in hex)
//   notify in|out|oband         -> "armed <met>", then "notified" or "not notified"
//   bgread <n>                  -> as read, from a thread of its own
//   close                       -> "closed <result>"
// SIGUSR1 interrupts a blocked call (no restart). Prints "ready" first.
#include <plat/fd.h>
#include <plat/iomsg.h>
#include <plat/neutrino.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <time.h>
#include <vector>

namespace
{
void onSignal(int) {}

void say(std::string const& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void readAndSay(int fd, std::size_t n)
{
    std::vector<char> buffer(n + 1, 0);
    errno = 0;
    ssize_t const r = plat_read(fd, buffer.data(), n);
    int const error = errno;
    std::string data = r > 0 ? std::string(buffer.data(), static_cast<std::size_t>(r)) : "";
    say("read " + std::to_string(r) + " " + std::to_string(r < 0 ? error : 0) + " " + data);
}

int parseFlags(std::string const& mode)
{
    if (mode == "r")
    {
        return O_RDONLY;
    }
    if (mode == "w")
    {
        return O_WRONLY;
    }
    return O_RDWR;
}
} // namespace

int main(int argc, char** argv)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the test
    if (argc > 1)
    {
        bool const help = std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0;
        std::fprintf(help ? stdout : stderr,
                     "usage: %s\n  reads commands from stdin: open <path> r|w|rw, read <n>, write <text>,\n"
                     "  devctl <dcmd-hex> <n> [<text>], notify in|out|oband, close\n",
                     argv[0]);
        return help ? 0 : 2;
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = &onSignal;
    sigaction(SIGUSR1, &sa, nullptr);
    sigset_t notifySet;
    sigemptyset(&notifySet);
    sigaddset(&notifySet, SIGUSR2);
    sigprocmask(SIG_BLOCK, &notifySet, nullptr);

    int fd = -1;
    std::thread reader;
    say("ready");
    std::string line;
    while (std::getline(std::cin, line))
    {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "open")
        {
            std::string path, mode;
            in >> path >> mode;
            fd = plat_open(path.c_str(), parseFlags(mode));
            say(fd >= 0 ? std::string("open ok") : "open error " + std::to_string(errno));
        }
        else if (command == "read")
        {
            std::size_t n = 0;
            in >> n;
            readAndSay(fd, n);
        }
        else if (command == "bgread")
        {
            std::size_t n = 0;
            in >> n;
            reader = std::thread([fd, n] { readAndSay(fd, n); });
        }
        else if (command == "write")
        {
            std::string text;
            std::getline(in >> std::ws, text);
            errno = 0;
            ssize_t const r = plat_write(fd, text.data(), text.size());
            say("write " + std::to_string(r) + " " + std::to_string(r < 0 ? errno : 0));
        }
        else if (command == "rawwrite")
        {
            std::int32_t claimed = 0;
            std::string text;
            in >> claimed;
            std::getline(in >> std::ws, text);
            plat_io_write_t header;
            std::memset(&header, 0, sizeof header);
            header.type = PLAT_IO_WRITE;
            header.nbytes = claimed;
            std::vector<char> message(sizeof header + text.size());
            std::memcpy(message.data(), &header, sizeof header);
            std::memcpy(message.data() + sizeof header, text.data(), text.size());
            // An emulated fd is the connection itself.
            errno = 0;
            long const r = plat_msg_send(fd, message.data(), message.size(), nullptr, 0);
            say("rawwrite " + std::to_string(r) + " " + std::to_string(r < 0 ? errno : 0));
        }
        else if (command == "devctl")
        {
            std::string hex, text;
            std::size_t n = 0;
            in >> hex >> n;
            std::getline(in >> std::ws, text);
            int const dcmd = static_cast<int>(std::strtoul(hex.c_str(), nullptr, 16));
            std::vector<char> data(n + 1, 0);
            std::memcpy(data.data(), text.data(), std::min(text.size(), n));
            int info = -12345;
            int const error = plat_devctl(fd, dcmd, n > 0 ? data.data() : nullptr, n, &info);
            say("devctl " + std::to_string(error) + " " + std::to_string(info) + " " + std::string(data.data()));
        }
        else if (command == "notify")
        {
            std::string which;
            in >> which;
            int const cond = which == "in"    ? PLAT_NOTIFY_COND_INPUT
                             : which == "out" ? PLAT_NOTIFY_COND_OUTPUT
                                              : PLAT_NOTIFY_COND_OBAND;
            struct plat_sigevent event;
            PLAT_SIGEV_SIGNAL_INIT(&event, SIGUSR2);
            int const met = plat_ionotify(fd, PLAT_NOTIFY_ACTION_POLLARM, cond, &event);
            say("armed " + std::to_string(met));
            struct timespec limit = {10, 0};
            say(sigtimedwait(&notifySet, nullptr, &limit) == SIGUSR2 ? "notified" : "not notified");
        }
        else if (command == "close")
        {
            int const r = plat_close(fd);
            fd = -1;
            say("closed " + std::to_string(r));
        }
        else if (!command.empty())
        {
            std::fprintf(stderr, "devclient: unknown command '%s'\n", command.c_str());
            return 2;
        }
    }
    if (reader.joinable())
    {
        reader.join();
    }
    return 0;
}
