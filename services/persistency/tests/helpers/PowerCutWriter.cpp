// Writes successive generations of one space to its file until killed:
// "ready", then "gen <k>" after each complete write of generation k.
#include "PersHelper.hpp"

#include <persistency/IoHandler.hpp>
#include <persistency/IoSlotMask.hpp>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    CPersStorageConfig config;
    int const argsDone = persAreaArgs(argc, argv, config);
    if (argsDone >= 0)
        return argsDone;
    CIoSlotMask::setProfileCount(5);
    CIoHandlerNorGuardianHolder holder(&config);
    SPersClientKey key;
    key.application = "Power";
    key.interfaceName = "Cut";
    ZyTrackedRef ref;
    if (!createIoHandler(ref, holder, key, 2))
    {
        std::fprintf(stderr, "no handler\n");
        return 1;
    }
    CIoHandler& handler = *ref.as<CIoHandler>();
    std::printf("ready\n");
    std::fflush(stdout);
    // A large item makes each write take long enough to be cut in the middle.
    std::string blob(64 * 1024, '\0');
    for (unsigned int k = 1; k < 1000000; ++k)
    {
        std::string const gen = std::to_string(k);
        for (std::size_t i = 0; i < blob.size(); ++i)
            blob[i] = static_cast<char>(k + i);
        tZyUInt32 const token = handler.lock();
        CIoSpace& space = *handler.getSpace(token);
        CZyBuffer g(static_cast<unsigned int>(gen.size()));
        g.copyTo(gen.data(), static_cast<unsigned int>(gen.size()), 0);
        space.put(1, 0, CIoElement::TYPE_DATA, 2)->setData(g, 2);
        CZyBuffer b(static_cast<unsigned int>(blob.size()));
        b.copyTo(blob.data(), static_cast<unsigned int>(blob.size()), 0);
        space.put(2, 0, CIoElement::TYPE_DATA, 2)->setData(b, 2);
        handler.unlock(token);
        if (handler.write(true) != eIoDone)
        {
            std::fprintf(stderr, "write %u failed\n", k);
            return 1;
        }
        std::printf("gen %u\n", k);
        std::fflush(stdout);
    }
    return 0;
}
