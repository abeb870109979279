// Runs one file-copy action step by step and reports each step on stdout,
// so that a test can kill it at any point of a save or load.
#include "../ActionTestConfiguration.hpp"

#include <sqlstored/DmsActionFileCopy.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// Besides printing, it picks the process's exit status from the stream: 0 when help was asked for
// on stdout, 2 for bad arguments on stderr, which keeps them apart from the 1 that main returns
// for a failed action.
int usage(FILE* out, char const* name)
{
    std::fprintf(out,
                 "usage: %s <mode> <source> <destination> [<buffer size>]\n"
                 "  mode 1 load compressed, 2 load, 4 save compressed, 5 save\n",
                 name);
    return out == stdout ? 0 : 2;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))
    {
        return usage(stdout, argv[0]);
    }
    // argc counts the program name, so 4 means no buffer size. The dash test turns away unknown
    // options and negative modes, which atoi would otherwise convert.
    if (argc < 4 || argc > 5 || argv[1][0] == '-')
    {
        std::fprintf(stderr, "%s: expected a mode, a source and a destination\n", argv[0]);
        return usage(stderr, argv[0]);
    }
    int const mode = std::atoi(argv[1]);
    unsigned int const buffer = argc == 5 ? static_cast<unsigned int>(std::strtoul(argv[4], nullptr, 10)) : 0u;
    acttest::CTestConfiguration configuration;
    configuration.bufferSize = buffer;
    configuration.firstGzipMode = "6";
    CDmsActionFileCopy action(&configuration, CZyString(argv[2]), CZyString(argv[3]), CZyString(), mode);
    std::printf("ready %d\n", static_cast<int>(action.getFileOperations().size()));
    // Stdout into a pipe is block buffered, so without a flush after every line a killed process
    // would lose the steps it had already reported.
    std::fflush(stdout);
    int steps = 0;
    bool done = false;
    while (!done)
    {
        done = action.eval(nullptr);
        std::printf("step %d\n", ++steps);
        std::fflush(stdout);
        // An error ends the loop even though eval has not reported the end.
        if (!done && action.getResult().getCode() != 0)
        {
            break;
        }
    }
    std::printf("done %d\n", action.getResult().getCode());
    std::fflush(stdout);
    return action.getResult().getCode() == 0 ? 0 : 1;
}
