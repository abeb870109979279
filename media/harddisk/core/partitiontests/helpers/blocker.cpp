// A check or format utility that runs until it is signalled: it marks
// "<image>.running" once its signal dispositions are set. --ignore-term
// ignores SIGTERM, --self-kill ends by its own SIGKILL at once,
// --exit-after-term MS exits MS ms after its SIGTERM.
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{
volatile sig_atomic_t gTerm = 0;
void onTerm(int)
{
    gTerm = 1;
}
} // namespace

int main(int argc, char** argv)
{
    bool ignoreTerm = false;
    long lingerMs = -1;
    std::string image;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--ignore-term") == 0)
            ignoreTerm = true;
        else if (std::strcmp(argv[i], "--exit-after-term") == 0 && i + 1 < argc)
            lingerMs = std::strtol(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--self-kill") == 0)
            ::kill(::getpid(), SIGKILL);
        else
            image = argv[i];
    }
    if (image.empty())
    {
        std::fprintf(stderr, "usage: %s [--ignore-term|--self-kill] IMAGE\n", argv[0]);
        return 2;
    }
    if (ignoreTerm)
        std::signal(SIGTERM, SIG_IGN);
    else if (lingerMs >= 0)
        std::signal(SIGTERM, onTerm);
    int const fd = ::open((image + ".running").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0)
    {
        std::string const pid = std::to_string(::getpid()) + "\n";
        if (::write(fd, pid.data(), pid.size()) < 0)
            return 3;
        ::close(fd);
    }
    while (!gTerm)
        ::pause();
    struct timespec ts = {lingerMs / 1000, (lingerMs % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0)
    {
    }
    return 0;
}
