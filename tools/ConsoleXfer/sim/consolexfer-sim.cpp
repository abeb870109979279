// consolexfer-sim: the model host of the multicore console. Serves
// "<base>/navi/<letter>" for each letter given (base: --path, else
// MULTICORE_PATH, else "/zysystem/multicore"); prints "ready", then takes
// the board's control commands on stdin, among them the console's own:
// "set LETTER logger on|off", "set LETTER eagain N", "set LETTER failopen ERRNO".
#include "ConsoleModel.hpp"

#include <devsim/Board.hpp>
#include <devsim/Host.hpp>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    devsim::HostOptions o;
    o.board = "consolexfer-sim";
    char const* env = getenv("MULTICORE_PATH");
    std::string base = env != nullptr ? env : "/zysystem/multicore";
    std::string letters = "F";
    for (int i = 1; i < argc; ++i)
    {
        std::string const a = argv[i];
        if (a == "-h" || a == "--help")
        {
            printf("usage: %s [--path BASE] [--letters LETTERS] [--board NAME] [--file BOARDFILE]...\n"
                   "Serves BASE/navi/<letter> for each letter (default F).\n",
                   argv[0]);
            return 0;
        }
        if (i + 1 >= argc)
        {
            fprintf(stderr, "%s: bad option '%s'\n", argv[0], argv[i]);
            return 2;
        }
        std::string const v = argv[++i];
        if (a == "--path")
        {
            base = v;
        }
        else if (a == "--letters")
        {
            letters = v;
        }
        else if (a == "--board")
        {
            o.board = v;
        }
        else if (a == "--file")
        {
            o.files.push_back(v);
        }
        else
        {
            fprintf(stderr, "%s: bad option '%s'\n", argv[0], a.c_str());
            return 2;
        }
    }
    for (char c : letters)
    {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0)
        {
            fprintf(stderr, "%s: bad console letter '%c'\n", argv[0], c);
            return 2;
        }
    }
    return devsim::runHost(o,
                           [&](devsim::Board& board)
                           {
                               for (char c : letters)
                               {
                                   board.emplace<consolesim::ConsoleDevice>(base, c);
                               }
                           });
}
