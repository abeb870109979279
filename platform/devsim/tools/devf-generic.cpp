// devf-generic: the platform's NOR flash driver, serving each raw partition
// of the node's NOR flash ("/dev/fs0", "/dev/fs1") from an image file.
//   devf-generic [-r] [-b PRIORITY] [-s SOCKET,...]
// takes the platform's command line ("devf-generic -r -b5 -s0x20000000,64m,,,128k,2,1")
// and logs its options (stdout and the system log). The partitions come from
// "/etc/devsim/nor.layout" under the node's file root, a board file of
// "device flash" lines; without it two partitions of 0x800000 bytes in units
// of 0x10000, images "/var/devsim/fs0.img" and "fs1.img" (created erased).
// Its control node "/dev/devsim/devf-generic" gives each partition's size,
// unit, erase and program counts; the driver outlives the program that
// started it, and ends on SIGTERM (status 0) or after a power cut ("cut", 3).
#include <devsim/Board.hpp>
#include <devsim/BoardFile.hpp>
#include <devsim/Host.hpp>

#include <plat/slog.h>
#include <plat/syspath.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <unistd.h>

namespace
{
const char kLayout[] = "/etc/devsim/nor.layout";
const char kDefaultLayout[] = "device flash /dev/fs0 size=0x800000 unit=0x10000 image=/var/devsim/fs0.img\n"
                              "device flash /dev/fs1 size=0x800000 unit=0x10000 image=/var/devsim/fs1.img\n";

void usage(FILE* out)
{
    std::fprintf(out, "usage: devf-generic [-r] [-b PRIORITY] [-s ADDRESS,SIZE,...]\n"
                      "Serves the node's raw NOR flash partitions (/etc/devsim/nor.layout under the\n"
                      "node's file root, or /dev/fs0 and /dev/fs1 of 8 MiB in 64 KiB units).\n"
                      "  -r                  fault recovery (accepted)\n"
                      "  -b PRIORITY         background reclaim priority (accepted)\n"
                      "  -s ADDRESS,SIZE,... the flash socket's address and size (accepted)\n"
                      "  -h, --help          this text\n");
}

bool priority(const char* text)
{
    char* end = nullptr;
    long const v = std::strtol(text, &end, 10);
    return *text != '\0' && *end == '\0' && v >= 0 && v <= 255;
}
} // namespace

int main(int argc, char** argv)
{
    std::string options;
    int opt;
    opterr = 0;
    static const option longOptions[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    while ((opt = getopt_long(argc, argv, ":hrb:s:", longOptions, nullptr)) != -1)
    {
        switch (opt)
        {
        case 'h':
            usage(stdout);
            return 0;
        case 'r':
            options += " -r";
            break;
        case 'b':
            if (!priority(optarg))
            {
                std::fprintf(stderr, "devf-generic: bad priority '%s'\n", optarg);
                return 2;
            }
            options += std::string(" -b") + optarg;
            break;
        case 's':
            // Address and size of the flash socket: the partitions come from the layout.
            if (*optarg == '\0' || std::strlen(optarg) > 256)
            {
                std::fprintf(stderr, "devf-generic: bad socket options\n");
                return 2;
            }
            options += std::string(" -s") + optarg;
            break;
        case ':':
            std::fprintf(stderr, "devf-generic: option -%c needs a value\n", optopt);
            usage(stderr);
            return 2;
        default:
            // a long option has no letter of its own
            if (optopt)
                std::fprintf(stderr, "devf-generic: unknown option -%c\n", optopt);
            else
                std::fprintf(stderr, "devf-generic: unknown option %s\n", argv[optind - 1]);
            usage(stderr);
            return 2;
        }
    }
    if (optind < argc)
    {
        std::fprintf(stderr, "devf-generic: unexpected argument '%s'\n", argv[optind]);
        usage(stderr);
        return 2;
    }
    // A driver stays when the program that started it goes.
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("options%s\n", options.c_str());
    std::fflush(stdout);
    plat_slogf(PLAT_SLOG_SETCODE(0, 0), PLAT_SLOG_INFO, "devf-generic: options%s", options.c_str());

    devsim::HostOptions host;
    host.board = "devf-generic";
    std::string const layout = plat_system_path(kLayout);
    bool const haveLayout = access(layout.c_str(), F_OK) == 0;
    if (haveLayout)
        host.files.push_back(layout);
    return devsim::runHost(host,
                           [haveLayout](devsim::Board& board)
                           {
                               try
                               {
                                   if (!haveLayout)
                                       devsim::loadBoardText(board, kDefaultLayout);
                               }
                               catch (const devsim::BoardFileError& e)
                               {
                                   throw devsim::ConfigError(e.why);
                               }
                           });
}
