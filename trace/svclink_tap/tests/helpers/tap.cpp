// Test helper: one process of a filter, statistics or console scenario.
//   store <root> (<name> <updateId> <mode>)...   adds filters, stores them
//   query <root|-> (<name> <updateId>)... [--dsitp=<file>]
//                                                prints "flags <name> <id> <hex>"
//   typed <path> [options]                      three typed records
//   console <path|-> <count> [cache options]     <count> one-record messages of a.b while
//                                                the device is missing, then creates it,
//                                                resets and writes one more ("last")
#include <svclink_tap/MulticoreConsole.hpp>
#include <svclink_tap/ZyDebugDSI.hpp>

#include <tapclient/ZyTracePersistence.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// Base 0 lets the prefix decide: "16", "0x10" and "020" all give 16. Text without a number gives
// 0, as does a null modeText, and the result is true in every case.
bool parseArgs(char const* idText, char const* modeText, unsigned& id, unsigned& mode)
{
    id = static_cast<unsigned>(std::strtoul(idText, nullptr, 0));
    mode = modeText != nullptr ? static_cast<unsigned>(std::strtoul(modeText, nullptr, 0)) : 0;
    return true;
}

int usage()
{
    std::fprintf(stderr, "tap: expected store, query, typed or console\n");
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        return usage();
    }
    std::string const mode = argv[1];
    if (mode == "-h" || mode == "--help")
    {
        std::printf("usage: tap store|query|typed|console ...\n");
        return 0;
    }
    if (mode == "store" || mode == "query")
    {
        if (argc < 3)
        {
            return usage();
        }
        // The library is handed a pointer to this object, so it is static and outlives this block.
        static CZyDefaultBinaryTracePersistence persistence;
        // With "-" no persistence is installed. Otherwise the root is set before the object is
        // handed over.
        if (std::strcmp(argv[2], "-") != 0)
        {
            persistence.setRoot(argv[2]);
            ZyDebug::setDSITracePersistence(&persistence);
        }
        int const step = mode == "store" ? 3 : 2;
        // The condition requires a complete group, so an incomplete tail is ignored. For a query
        // with argc 6, i = 3 passes (4 < 6) and i = 5 stops (6 < 6 is false).
        for (int i = 3; i + step - 1 < argc; i += step)
        {
            // The first argument in a name's place that starts with "--" ends the list, so options
            // have to follow the groups.
            if (std::strncmp(argv[i], "--", 2) == 0)
            {
                break;
            }
            unsigned id = 0;
            unsigned flags = 0;
            parseArgs(argv[i + 1], step == 3 ? argv[i + 2] : nullptr, id, flags);
            if (step == 3)
            {
                ZyDebug::addDSIFilter(CZyString(argv[i]), id, flags);
            }
            else
            {
                // The id is printed as it was typed, not as parsed, so a caller can match the line
                // against its own argument.
                std::printf("flags %s %s %02x\n", argv[i], argv[i + 1], ZyDebug::getDSITraceFlags(argv[i], id));
            }
        }
        if (step == 3)
        {
            // Stored once, after the loop has added all filters.
            ZyDebug_storeDSIPersistence(0);
        }
        std::printf("done\n");
        return 0;
    }
    if (mode == "console")
    {
        if (argc < 4)
        {
            return usage();
        }
        std::string const root = argv[2];
        if (root == "-")
        {
            unsetenv("MULTICORE_PATH");
        }
        else
        {
            // The environment has to be settled before the first console is opened below.
            setenv("MULTICORE_PATH", root.c_str(), 1);
        }
        int const count = std::atoi(argv[3]);
        ZyDebug::addDSIFilter(CZyString("a.b"), ZyDebug::DSI_UPDATE_ALL, ZyDebug::DSI_FLAG_OUTPUT);
        for (int i = 0; i < count; ++i)
        {
            // A new console per message lets each one draw its own sequence number. The write is
            // made even when open() failed, and the index as payload shows which messages
            // survived.
            CMulticoreConsole console;
            bool const opened = console.open(CZyString("a.b"), 1, 0, 7u, false);
            std::printf("open %d %d\n", i, opened ? 1 : 0);
            unsigned const value = static_cast<unsigned>(i);
            console.write(&value, sizeof value, true);
        }
        if (root != "-")
        {
            mkdir(root.c_str(), 0755);
            mkdir((root + "/navi").c_str(), 0755);
            // Created only after the loop, so that all its messages meet a missing device. Without
            // O_TRUNC a file that already exists keeps its content.
            int const fd = ::open((root + "/navi/M").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0)
            {
                ::close(fd);
            }
        }
        // The reset comes after the file exists and before the next open, so "last" is written
        // with the device in place and follows whatever was cached.
        CMulticoreConsole::reset();
        CMulticoreConsole console;
        console.open(CZyString("a.b"), 1, 0, 7u, false);
        console.write("last", 4, true);
        std::printf("done\n");
        return 0;
    }
    // Arguments after the root are not read here. Without a root, control falls through to
    // usage().
    if (mode == "typed" && argc >= 3)
    {
        std::string const root = argv[2];
        setenv("MULTICORE_PATH", root.c_str(), 1);
        mkdir(root.c_str(), 0755);
        mkdir((root + "/navi").c_str(), 0755);
        int const fd = ::open((root + "/navi/M").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
        {
            ::close(fd);
        }
        // The payloads a, b and c mark the three variants in a fixed order: no channel, a channel
        // with type id 6, and a channel with type id 0.
        CMulticoreConsole plain;
        plain.openType("T", 1, 1, "v", 3);
        plain.write("a", 1, true);
        CMulticoreConsole withId;
        withId.openType("Chan", "Type", 1, 1, "v", 3, 6);
        withId.write("b", 1, true);
        CMulticoreConsole withoutId;
        withoutId.openType("Chan", "Type", 1, 1, "v", 3, 0);
        withoutId.write("c", 1, true);
        std::printf("done\n");
        return 0;
    }
    // Reached for an unknown mode and for "typed" without a path; the process then exits with 2.
    return usage();
}
