// mediaslot-model: the media launcher model's host ("/dev/mediaslotter"),
// which also keeps the inserted media.
//   mediaslot-model [--board NAME] [--file BOARDFILE]... [--node N]... [--threads N]
#include <mediasim/MediaSlot.hpp>

#include <devsim/Board.hpp>
#include <devsim/Host.hpp>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        std::string const a = argv[i];
        if (a == "-h" || a == "--help")
        {
            std::printf(
                "usage: %s [--board NAME] [--file BOARDFILE]... [--node N]... [--all-nodes] [--threads N]\n\n%s",
                argv[0], mediasim::mediaSlotHelp().c_str());
            return 0;
        }
    }
    return devsim::runHost(argc, argv, "mediaslot-model",
                           [](devsim::Board& board)
                           {
                               auto& slot = board.emplace<mediasim::MediaSlot>();
                               mediasim::addMediaSlotCommands(board, slot);
                           });
}
