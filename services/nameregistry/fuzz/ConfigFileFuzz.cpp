// Fuzz target of the registry's configuration file: the file is read as
// the registry reads it at start, then asked what the registry asks.
#include "ConfigFile.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int fd = memfd_create("nameregistry.cfg", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size))
    {
        close(fd);
        return 0;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    ConfigFile config;
    config.load(path);
    close(fd);

    // Names of the file are asked for as clients would send them.
    for (unsigned i = 0; i < config.localNames().size(); ++i)
        config.isLocal(config.localNames()[i].getBuffer());
    for (unsigned i = 0; i < config.localPatterns().size(); ++i)
        config.isLocal(config.localPatterns()[i].getBuffer());
    for (unsigned i = 0; i < config.forwardNames().size(); ++i)
        config.isForwarded(config.forwardNames()[i].getBuffer());
    config.isLocal("x.y.Z");
    config.isForwarded("");
    config.redirect(0x7F000001u);
    config.extendedIdsOf(0);
    // The channel pool hands out each number once and takes it back.
    const unsigned pool = config.ipcChannels().size();
    const int first = config.takeIpcChannel();
    if ((first < 0) != (pool == 0))
        std::abort();
    if (first >= 0)
    {
        if (config.ipcChannels().size() != pool - 1)
            std::abort();
        config.giveBackIpcChannel(static_cast<std::uint16_t>(first));
        if (config.ipcChannels().size() != pool)
            std::abort();
    }
    return 0;
}
