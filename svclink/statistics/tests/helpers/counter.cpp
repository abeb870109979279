// Test helper: the statistics counter of a fresh process.
//   inactive   start time and dump length of a counter never switched on
//   self       dump after answers of stat_1.DSIStatistics and of a.b
#include <statistics/DSIStatisticsCounter.hpp>

#include <corekit/ZyOTextStream.hpp>

#include <cstdio>
#include <string>

namespace
{
SDSIInterfaceInformation lookup(SPartyID const& server)
{
    return server.low == 1 ? SDSIInterfaceInformation("stat_1.DSIStatistics", 1, 1)
                           : SDSIInterfaceInformation("a.b", 2, 0);
}
} // namespace

int main(int argc, char** argv)
{
    std::string const mode = argc > 1 ? argv[1] : "";
    CDSIStatisticsCounter* counter = CDSIStatisticsCounter::getInstance();
    if (mode == "inactive")
    {
        CZyOTextStream text;
        counter->dump(text);
        std::printf("start %llx dump %u\n", static_cast<unsigned long long>(counter->getStartTime()), text.length());
        return 0;
    }
    if (mode == "self")
    {
        counter->activate(lookup);
        SPartyID const client = {5, 0};
        SPartyID const statServer = {1, 0};
        SPartyID const otherServer = {2, 0};
        SPartyID const other = {6, 0};
        counter->mDelegate(counter->mPrivate, client, statServer, 0x80000000u, 8, nullptr);
        counter->mDelegate(counter->mPrivate, other, otherServer, 0x80000000u, 4, nullptr);
        CZyOTextStream text;
        counter->dump(text);
        std::fputs(text.c_str(), stdout);
        std::printf("done\n");
        return 0;
    }
    std::fprintf(stderr, "usage: counter inactive|self\n");
    return mode == "-h" || mode == "--help" ? 0 : 2;
}
