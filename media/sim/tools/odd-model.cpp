// odd-model: the optical drive model's host.
//   odd-model [--profile NAME] [--board NAME] [--file BOARDFILE]... [--node N]... [--threads N]
#include <mediasim/OddModel.hpp>

#include <devsim/Board.hpp>
#include <devsim/Host.hpp>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::string profile = "generic";
    // --profile is the model's own; the rest goes to the host. (The hosts a
    // --node run starts for its nodes serve the generic profile.)
    std::vector<char*> hostArgs{argv[0]};
    for (int i = 1; i < argc; ++i)
    {
        std::string const a = argv[i];
        if (a == "-h" || a == "--help")
        {
            std::printf("usage: %s [--profile NAME] [--board NAME] [--file BOARDFILE]... [--node N]... "
                        "[--all-nodes] [--threads N]\n\n",
                        argv[0]);
            std::printf("Profiles:");
            for (const std::string& p : mediasim::profileNames())
                std::printf(" %s", p.c_str());
            std::printf(" (default generic)\n\n%s", mediasim::oddModelHelp().c_str());
            return 0;
        }
        if (a == "--profile")
        {
            if (i + 1 >= argc || !mediasim::makeProfile(argv[i + 1]))
            {
                std::fprintf(stderr, "%s: unknown or missing profile\n", argv[0]);
                return 2;
            }
            profile = argv[++i];
            continue;
        }
        hostArgs.push_back(argv[i]);
    }
    return devsim::runHost(int(hostArgs.size()), hostArgs.data(), "odd-model",
                           [&](devsim::Board& board) { mediasim::addOddModel(board, profile); });
}
