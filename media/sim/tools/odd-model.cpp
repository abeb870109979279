// odd-model: the optical drive model's host.
//   odd-model [--profile=NAME] [--board NAME] [--file BOARDFILE]... [--node N]... [--all-nodes] [--threads N]
#include <mediasim/OddModel.hpp>

#include <devsim/Board.hpp>
#include <devsim/Host.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
void usage(FILE* out, const char* prog)
{
    std::fprintf(out,
                 "usage: %s [--profile=NAME] [--board NAME] [--file BOARDFILE]... [--node N]... [--all-nodes] "
                 "[--threads N]\n\nProfiles:",
                 prog);
    std::fprintf(out, " generic (the default)");
    for (const std::string& p : mediasim::profileNames())
        if (p != "generic")
            std::fprintf(out, " %s", p.c_str());
    std::fprintf(out, "\n(1 to 17: the drive models of the library's device-support table)\n\n%s",
                 mediasim::oddModelHelp().c_str());
}
} // namespace

int main(int argc, char** argv)
{
    devsim::HostOptions o;
    o.board = "odd-model";
    std::string profile = "generic";
    for (int i = 1; i < argc; ++i)
    {
        std::string const a = argv[i];
        std::string v;
        auto value = [&]() -> bool
        {
            if (i + 1 >= argc)
                return false;
            v = argv[++i];
            return true;
        };
        bool node = false;
        if (a == "-h" || a == "--help")
        {
            usage(stdout, argv[0]);
            return 0;
        }
        if (a.rfind("--profile=", 0) == 0 || (a == "--profile" && value()))
        {
            if (v.empty())
                v = a.substr(10);
            if (!mediasim::makeProfile(v))
            {
                std::fprintf(stderr, "%s: unknown profile '%s'\n", argv[0], v.c_str());
                return 2;
            }
            profile = v;
        }
        else if (a == "--board" && value())
            o.board = v;
        else if (a == "--file" && value())
            o.files.push_back(v);
        else if (a == "--node" && value())
        {
            o.nodes.push_back(v);
            node = true;
        }
        else if (a == "--all-nodes")
        {
            o.allNodes = true;
            node = true;
        }
        else if (a == "--threads" && value() && std::atoi(v.c_str()) > 0 && std::atoi(v.c_str()) <= 64)
            o.threads = unsigned(std::atoi(v.c_str()));
        else
        {
            std::fprintf(stderr, "%s: bad option '%s'\n", argv[0], argv[i]);
            usage(stderr, argv[0]);
            return 2;
        }
        // The host of each node gets every option but the node ones again.
        if (!node)
        {
            o.args.push_back(a);
            if (!v.empty() && a.find('=') == std::string::npos)
                o.args.push_back(v);
        }
    }
    return devsim::runHost(o, [&](devsim::Board& board) { mediasim::addOddModel(board, profile); });
}
