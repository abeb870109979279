// Two threads reading commands from one open node of the trace device, the
// second read started while the first is held.
//   tapserver_pairreader <node> <bytes>:<timeout ms> <bytes>:<timeout ms>
// Prints "first <n>" for the registration command, "held" once both reads
// are on their way, then per read "A|B <n> <hex bytes>" or "A|B -1 <errno
// name>", and "done".
#include <plat/fd.h>
#include <plat/neutrino.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <thread>

namespace
{
std::mutex sMutex;

void say(const std::string& s)
{
    std::lock_guard<std::mutex> g(sMutex);
    printf("%s\n", s.c_str());
    fflush(stdout);
}

ssize_t readCommand(int fd, unsigned char* buf, size_t size, int timeoutMs)
{
    uint64_t ns = static_cast<uint64_t>(timeoutMs) * 1000000ull;
    plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY, nullptr, &ns, nullptr);
    return plat_read(fd, buf, size);
}

void reader(int fd, const char* name, size_t size, int timeoutMs)
{
    unsigned char buf[64];
    const ssize_t n = readCommand(fd, buf, size < sizeof buf ? size : sizeof buf, timeoutMs);
    std::string line = std::string(name) + " " + std::to_string(n);
    if (n < 0)
    {
        line += errno == ETIMEDOUT ? " ETIMEDOUT" : " errno=" + std::to_string(errno);
    }
    for (ssize_t i = 0; i < n; ++i)
    {
        char hex[4];
        snprintf(hex, sizeof hex, " %02x", buf[i]);
        line += hex;
    }
    say(line);
}

bool parse(const char* arg, size_t& size, int& timeoutMs)
{
    unsigned s = 0;
    int t = 0;
    if (sscanf(arg, "%u:%d", &s, &t) != 2 || s == 0 || t <= 0)
    {
        return false;
    }
    size = s;
    timeoutMs = t;
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    size_t sizeA = 0;
    size_t sizeB = 0;
    int timeoutA = 0;
    int timeoutB = 0;
    if (argc != 4 || !parse(argv[2], sizeA, timeoutA) || !parse(argv[3], sizeB, timeoutB))
    {
        fprintf(stderr, "usage: %s <node> <bytes>:<timeout ms> <bytes>:<timeout ms>\n", argv[0]);
        return 2;
    }
    const std::string path = std::string("/dev/rq5trace/") + argv[1];
    const int fd = plat_open(path.c_str(), O_RDWR);
    if (fd < 0)
    {
        say("open " + std::string(strerror(errno)));
        return 1;
    }
    unsigned char first[16];
    say("first " + std::to_string(readCommand(fd, first, sizeof first, 5000)));
    std::thread a(reader, fd, "A", sizeA, timeoutA);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::thread b(reader, fd, "B", sizeB, timeoutB);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    say("held");
    a.join();
    b.join();
    say("done");
    plat_close(fd);
    return 0;
}
