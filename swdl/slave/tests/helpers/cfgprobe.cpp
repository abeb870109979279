// Started by the configuration tests, one process per case (the node is
// evaluated once per process):
//   swdl_slave_cfgprobe [--unset] [--second NAME] [--keys]
// --unset removes HOSTNAME first. Prints "cfg jacinto=J intelomap=I
// offset=O" after the first configuration, "oid N" (hex) for the first data
// object, the "cfg" line again after a second configuration built with
// HOSTNAME=NAME, and with --keys "keys count=C 0=L0 1=L1 2=TEXT" (the digit
// counts of records 0 and 1, the text of record 2); then "done".
#include <swdl_slave/PSwdlDevCtrlConfig.hpp>

#include <swdl_common/ZySWDLStreamData.hpp>

#include <testkit/FrameworkTest.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
void printConfig()
{
    std::printf("cfg jacinto=%s intelomap=%s offset=%X\n", CGSwdlDevCtrlConfig::getJacintoPrefix().getBuffer(),
                CGSwdlDevCtrlConfig::getIntelOmapPrefix().getBuffer(), CGSwdlDevCtrlConfig::getDataObjectIdOffset());
}
} // namespace

int main(int argc, char** argv)
{
    fwtest::setTraceLevels("platform_devctrl_collect_swdl_", 0x62);
    char const* second = nullptr;
    bool keys = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--unset") == 0)
        {
            unsetenv("HOSTNAME");
        }
        else if (std::strcmp(argv[i], "--second") == 0 && i + 1 < argc)
        {
            second = argv[++i];
        }
        else if (std::strcmp(argv[i], "--keys") == 0)
        {
            keys = true;
        }
        else
        {
            std::fprintf(stderr, "usage: swdl_slave_cfgprobe [--unset] [--second NAME] [--keys]\n");
            return 2;
        }
    }
    {
        CPSwdlDevCtrlConfig config;
        printConfig();
    }
    {
        CZySWDLStreamData object(nullptr, "probe", CZyBuffer(), 0, "NOP", 0);
        std::printf("oid %X\n", object.getObjectID());
    }
    if (second != nullptr)
    {
        setenv("HOSTNAME", second, 1);
        CPSwdlDevCtrlConfig config;
        printConfig();
    }
    if (keys)
    {
        std::printf("keys count=%u 0=%u 1=%u 2=%s\n", CGSwdlDevCtrlConfig::getKeyCount(),
                    CGSwdlDevCtrlConfig::getKey(0).getByteLength(), CGSwdlDevCtrlConfig::getKey(1).getByteLength(),
                    CGSwdlDevCtrlConfig::getKey(2).getBuffer());
    }
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}
