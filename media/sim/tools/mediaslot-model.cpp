// mediaslot-model: the media launcher model's host ("/dev/mediaslotter"),
// which also keeps the inserted media.
//   mediaslot-model [--mcd RULEFILE] [--board NAME] [--file BOARDFILE]... [--node N]... [--threads N]
#include <mediasim/ContentDetector.hpp>
#include <mediasim/MediaSlot.hpp>

#include <devsim/Board.hpp>
#include <devsim/Host.hpp>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // --mcd RULEFILE is this host's own; the rest goes to the kit's host.
    std::string rules;
    std::vector<char*> args{argv[0]};
    for (int i = 1; i < argc; ++i)
    {
        std::string const a = argv[i];
        if (a == "-h" || a == "--help")
        {
            std::printf("usage: %s [--mcd RULEFILE] [--board NAME] [--file BOARDFILE]... [--node N]... [--all-nodes] "
                        "[--threads N]\n\n%s"
                        "With --mcd, the media-content detector: /dev/mcd/NAME for each line \"NAME PATTERN\" of\n"
                        "RULEFILE (PATTERN against the names at a medium's root) and /dev/mcd/MMEMediumEjected;\n"
                        "  gone RULE | back RULE             withdraw | serve a rule's device again\n"
                        "  fail-read RULE ERRNO|off          its reads fail with ERRNO\n",
                        argv[0], mediasim::mediaSlotHelp().c_str());
            return 0;
        }
        if (a == "--mcd")
        {
            if (i + 1 >= argc)
            {
                std::fprintf(stderr, "%s: --mcd needs a rule file\n", argv[0]);
                return 2;
            }
            rules = argv[++i];
            continue;
        }
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    return devsim::runHost(static_cast<int>(args.size()) - 1, args.data(), "mediaslot-model",
                           [&rules](devsim::Board& board)
                           {
                               auto& slot = board.emplace<mediasim::MediaSlot>();
                               mediasim::addMediaSlotCommands(board, slot);
                               if (!rules.empty())
                                   mediasim::addContentDetector(board, slot, rules);
                           });
}
