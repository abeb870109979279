// Fuzz target: dev-vidin's configuration file reader. The input is the file.
#include <vidin/Config.hpp>

#include "../../drvlog/fuzz/FuzzLog.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    drvfuzz::makeLogWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    drvfuzz::nextInput();
    // The reader opens a path: a memory file's.
    const int fd = memfd_create("vidin.cfg", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size == 0 || write(fd, data, size) == ssize_t(size))
    {
        configSetDefaults(&g_vidinConfig);
        readConfigFile(&g_vidinConfig, ("/proc/self/fd/" + std::to_string(fd)).c_str());
    }
    close(fd);
    return 0;
}
