// Fuzz target of the registry's configuration file: the file is read as
// the registry reads it at start, then asked what the registry asks.
#include "../../../base/corekit/fuzz/FuzzSupport.hpp"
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
    const FuzzSupport::MemFile file(data, size);
    if (!file.ok())
        return 0;
    ConfigFile config;
    config.load(file.path());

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
