// Feeds file bytes to the read path of a file handler: only the results
// done (0), error (1) or checksum/format error (3) are allowed.
#include <persistency/IoHandler.hpp>
#include <persistency/IoSlotMask.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{
CPersStorageConfig gConfig;
CIoHandlerNorGuardianHolder* gHolder = nullptr;
// Set once at start-up, then rewritten for each input.
std::string gFile;
int gIndex = -1;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/persfuzzXXXXXX";
    char* dir = mkdtemp(pattern);
    if (dir == nullptr)
    {
        std::abort();
    }
    gConfig.normalPath = CZyPath(dir);
    gConfig.earlyPath = CZyPath((std::string(dir) + "/early").c_str());
    CIoSlotMask::setProfileCount(5);
    gHolder = new CIoHandlerNorGuardianHolder(&gConfig);
    SPersClientKey key;
    key.application = "Fuzz";
    key.interfaceName = "Read";
    gIndex = gHolder->guardian()->registerFile(key, 2);
    gFile = gHolder->guardian()->finalPath(gIndex).c_str();
    // The directory goes when the run ends.
    static std::string const sDir = dir;
    // atexit takes a plain function, so the lambda captures nothing and uses statics. sDir is
    // constructed before this registration and is therefore destroyed only after the handler has
    // run. The file goes first because rmdir needs an empty directory.
    std::atexit(
        []
        {
            unlink(gFile.c_str());
            rmdir(sDir.c_str());
        });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Truncating keeps the tail of a longer earlier input out of this one. An empty input skips
    // the write and leaves a file of 0 bytes.
    int const fd = open(gFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)))
    {
        std::abort();
    }
    close(fd);
    // The file was written without the guardian, so it is told the new size before the read.
    gHolder->guardian()->setSize(gIndex, static_cast<int>(size));
    // A new handler for each input, so that no elements read from an earlier one remain in it.
    CIoHandlerNor handler(gHolder->guardian(), gIndex, 2);
    int const result = handler.read();
    if (result != eIoDone && result != eIoError && result != eIoChecksumError)
    {
        std::fprintf(stderr, "read gave %d\n", result);
        std::abort();
    }
    // Whatever was read must write back.
    if (result == eIoDone && handler.write(true) != eIoDone)
    {
        // Aborting makes the fuzzer keep the input as a finding.
        std::abort();
    }
    return 0;
}
