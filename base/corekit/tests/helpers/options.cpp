// Prints the answers of the command-line option queries named in ZY_PROBE
// (";"-separated: "get:<name>", "set:<name>", "arg:<i>", "argc", "disable")
// for the arguments it was started with, one line per query.
#include <corekit/ZyCommandLineOptions.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main()
{
    const char* probe = std::getenv("ZY_PROBE");
    std::string queries = probe != nullptr ? probe : "";
    std::size_t start = 0;
    while (start <= queries.size() && !queries.empty())
    {
        std::size_t end = queries.find(';', start);
        if (end == std::string::npos)
        {
            end = queries.size();
        }
        const std::string q = queries.substr(start, end - start);
        if (q.compare(0, 4, "get:") == 0)
        {
            const char* v = ZyCommandLineOptions::getOptionArg(q.c_str() + 4);
            std::printf("%s\n", v != nullptr ? v : "(null)");
        }
        else if (q.compare(0, 4, "set:") == 0)
        {
            std::printf("%d\n", ZyCommandLineOptions::isOptionSet(q.c_str() + 4) ? 1 : 0);
        }
        else if (q.compare(0, 4, "arg:") == 0)
        {
            const char* v = ZyCommandLineOptions::getARG(std::atoi(q.c_str() + 4));
            std::printf("%s\n", v != nullptr ? v : "(null)");
        }
        else if (q == "argc")
        {
            std::printf("%d\n", ZyCommandLineOptions::getARGC());
        }
        else if (q == "disable")
        {
            ZyCommandLineOptions::disableWin32Prefixes();
            std::printf("disabled\n");
        }
        start = end + 1;
    }
    return 0;
}
