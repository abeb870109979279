// nand-model: the NAND flash model's host.
//   nand-model [--serial TEXT] [--blocks N] [--block-size N] [--partition SUFFIX[:KIB]]...
//              [--board NAME] [--file BOARDFILE]... [--node N]... [--threads N]
#include <mediasim/NandFlash.hpp>

#include <devsim/Board.hpp>
#include <devsim/Host.hpp>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& a : args)
    {
        if (a == "-h" || a == "--help")
        {
            std::printf("usage: %s [--serial TEXT] [--blocks N] [--block-size N] [--partition SUFFIX[:KIB]]... "
                        "[--board NAME] [--file BOARDFILE]... [--node N]... [--all-nodes] [--threads N]\n\n%s",
                        argv[0], mediasim::nandModelHelp().c_str());
            return 0;
        }
    }
    mediasim::NandDescription desc;
    try
    {
        desc = mediasim::parseNandOptions(args);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 2;
    }
    // The rest goes to the host.
    std::vector<char*> hostArgs{argv[0]};
    for (std::string& a : args)
        hostArgs.push_back(&a[0]);
    int status = 0;
    try
    {
        status = devsim::runHost(int(hostArgs.size()), hostArgs.data(), "nand-model",
                                 [&](devsim::Board& board) { mediasim::addNandModel(board, desc); });
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return status;
}
