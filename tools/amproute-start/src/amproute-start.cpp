// amproute-start: picks the amplifier router's configuration library from the
// telematic unit's coding and the variant, then becomes the router.
#include "LaunchSettings.hpp"

#include <plat/slog.h>
#include <plat/syspath.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace
{
const uint32_t kTelematicEcuId = 0x46801F00u; // TELEMATIC_ECU_ID
const char kRouter[] = "/opt/mm/bin/dev-ioamp-router";
const char kLibDir[] = "/opt/mm/lib/";
const int kLogCode = 20001;
const int kInfo = 5;
} // namespace

int main(int argc, char** argv)
{
    const char* const self = argc > 0 && argv[0] ? argv[0] : "amproute-start";
    const char* variant = "b1";
    // A boot-time launcher never stops on an option: every other one is logged.
    for (int c; (c = getopt(argc, argv, "v:")) != -1;)
    {
        if (c == 'v')
            variant = optarg;
        else
            plat_slogf(kLogCode, kInfo, "%s not specifying any variant -v b1|c1 -> continue with default %s \n", self,
                       variant);
    }
    uint32_t value = 0;
    const int rc = SysetPageGetShExt_getValue(true, kTelematicEcuId, &value);
    if (rc != 0)
        value = 0;
    plat_slogf(kLogCode, kInfo, "%s get coding for TELEMATIC_ECU_ID result=%d, telematicvalue=%d\n", self, rc,
               (int)value);
    // A cut path would start the router with another library.
    char lib[256];
    const int n = std::snprintf(lib, sizeof lib, "%slibioamp-router-config-hu%s-%s.so", kLibDir,
                                value == 3 ? "-atm" : "", variant);
    if (n < 0 || (size_t)n >= sizeof lib)
    {
        plat_slogf(kLogCode, 3, "%s library path too long", self);
        return 255;
    }
    plat_slogf(kLogCode, kInfo, "%s final lib path %s\n", self, lib);
    const std::string libPath = plat_system_path(lib);
    const std::string router = plat_system_path(kRouter);
    char vvv[] = "-vvv", dashC[] = "-c";
    char* const args[] = {const_cast<char*>(kRouter), vvv, dashC, const_cast<char*>(libPath.c_str()), nullptr};
    execv(router.c_str(), args);
    return 255;
}
