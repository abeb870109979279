// hdd-model: the hard-disk model's host.
//   hdd-model --disk FILE [--board NAME] [--file BOARDFILE]... [--node N]... [--threads N]
#include <mediasim/HardDisk.hpp>

#include <devsim/Board.hpp>
#include <devsim/Host.hpp>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::string disk;
    // --disk is the model's own; the rest goes to the host.
    std::vector<char*> hostArgs{argv[0]};
    for (int i = 1; i < argc; ++i)
    {
        std::string const a = argv[i];
        if (a == "-h" || a == "--help")
        {
            std::printf("usage: %s --disk FILE [--board NAME] [--file BOARDFILE]... [--node N]... "
                        "[--all-nodes] [--threads N]\n\n%s",
                        argv[0], mediasim::hddModelHelp().c_str());
            return 0;
        }
        if (a == "--disk")
        {
            if (i + 1 >= argc)
            {
                std::fprintf(stderr, "%s: --disk needs a description file\n", argv[0]);
                return 2;
            }
            disk = argv[++i];
            continue;
        }
        hostArgs.push_back(argv[i]);
    }
    if (disk.empty())
    {
        std::fprintf(stderr, "%s: --disk FILE is required\n", argv[0]);
        return 2;
    }
    try
    {
        mediasim::loadDiskDescription(disk);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 2;
    }
    return devsim::runHost(int(hostArgs.size()), hostArgs.data(), "hdd-model",
                           [&](devsim::Board& board) { mediasim::addHddModel(board, disk); });
}
