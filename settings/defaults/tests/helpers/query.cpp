// Prints what the settings defaults say of each id given:
// "<id> size=<n> version=<v> valid=<0|1> buffer=<rc> <hex bytes>".
#include <sysetdefaults/SysetDefaults.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 2 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help"))
    {
        std::fprintf(argc < 2 ? stderr : stdout, "usage: %s <id>...\n", argv[0]);
        return argc < 2 ? 1 : 0;
    }
    for (int i = 1; i < argc; ++i)
    {
        const uint32_t id = static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 0));
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        const int rc = sysetDefaults_getBuffer(id, &data, &length, 0);
        std::printf("0x%08X size=%u version=0x%04X valid=%d buffer=%d", id, sysetDefaults_getSizeById(id),
                    sysetDefaults_getDataVersionById(id), sysetDefaults_isValidId(id), rc);
        for (uint32_t k = 0; rc == 0 && k < length && k < 16; ++k)
            std::printf(" %02x", data[k]);
        std::printf("\n");
    }
    return 0;
}
