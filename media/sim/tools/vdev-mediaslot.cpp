// vdev-mediaslot: a stand-in for the media launcher driver, for the worlds
// that start it through mediaslot-start. It reports its arguments and
// ETH_ACTIVE (on stdout and in the system log) and then runs the launcher
// model, mediaslot-model, in its place.
#include <plat/slog.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    std::string args;
    for (int i = 1; i < argc; ++i)
        args += std::string(i > 1 ? " " : "") + argv[i];
    const char* eth = std::getenv("ETH_ACTIVE");
    std::printf("vdev-mediaslot: arguments: %s\nvdev-mediaslot: ETH_ACTIVE=%s\n", args.c_str(), eth ? eth : "(unset)");
    std::fflush(stdout);
    plat_slogf(20000, 5, "vdev-mediaslot: arguments: %s ETH_ACTIVE=%s", args.c_str(), eth ? eth : "(unset)");
    char model[] = "mediaslot-model";
    char* const modelArgv[] = {model, nullptr};
    execvp(model, modelArgv);
    std::fprintf(stderr, "vdev-mediaslot: cannot run %s: %s\n", model, std::strerror(errno));
    return 1;
}
