// Prints the framework and transport options this process was started with,
// over a small export and import table, as one line of key=value pairs.
#include <model/ZyCommandLineOptions.hpp>
#include <model/ZyDSIStartupOptions.hpp>

#include <transport/ZyDSITables.hpp>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // Scans all arguments before anything is evaluated, so a help flag wins wherever it stands,
    // even after other options.
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
        {
            std::printf("usage: %s [framework and transport options...]\n"
                        "Prints the options as evaluated, with the export \"Nav.IfMap\" and the imports\n"
                        "\"Nav.IfMap\" and \"Poi.IfPoi\" after \"--map\".\n",
                        argv[0]);
            return 0;
        }
    }
    // Left non-const, like the imports: the options constructor receives both tables, and
    // effectiveName is read back from them afterwards.
    SZyDSIExportEntry exports[] = {
        {"Nav.IfMap", CZyComponentAddress(1, 1), 1, 0, nullptr, nullptr, "Nav.IfMap", true},
    };
    SZyDSIImportEntry imports[] = {
        SZyDSIImportEntry("Nav.IfMap", 2, 1, 0, nullptr, nullptr),
        SZyDSIImportEntry("Poi.IfPoi", 3, 1, 0, nullptr, nullptr),
    };
    // Skips the program name: for "prog --map x" it gets a count of 2, starting at "--map". The
    // literals 1 and 2 are the entry counts of exports and imports and must change with those
    // arrays. Construction has to precede the printf, which reads the tables.
    CZyCommandLineOptions const options(argc - 1, argv + 1, 1, exports, 2, imports);
    // Values come from static ZyStartupOptions getters, the options object and the tables. The 16
    // arguments must keep the order and types of the 16 conversions; a bool prints as 0 or 1
    // through %d.
    std::printf("options trace=%u mount=%s usetcp=%d forcetcp=%d useipc=%d forceipc=%d waitboot=%d sbwait=%u "
                "watchdog=%d kernel=%d interval=%d delay=%d app=%u export=%s import=%s import2=%s\n",
                ZyStartupOptions::getDSITraceLevel(), ZyStartupOptions::getNameregistryMountpoint(),
                ZyStartupOptions::getDSIUseTcp(), ZyStartupOptions::getDSIForceTcp(), ZyStartupOptions::getDSIUseIPC(),
                ZyStartupOptions::getDSIForceIPC(), ZyStartupOptions::getDSIWaitForBoot(),
                ZyStartupOptions::getSBWaitTime(), options.isWatchdogEnabled(), options.isKernelTraceEnabled(),
                options.getHeartbeatInterval(), options.getHeartbeatStartupDelay(), options.getApplicationID(),
                exports[0].effectiveName, imports[0].effectiveName.getBuffer(), imports[1].effectiveName.getBuffer());
    std::fflush(stdout);
    return 0;
}
