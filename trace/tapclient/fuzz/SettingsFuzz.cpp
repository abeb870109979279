// Fuzz target of the trace client's stored settings: the binary settings
// record and the text settings file, read into a scope table as a traced
// program reads them at start.
//
// Input: one selector byte (even: binary record, odd: text file), then the
// record or file.
#include "../../../base/corekit/fuzz/FuzzSupport.hpp"

#include <tapclient/ZyTracePersistence.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>
#include <tapclient/ZyTraceScopeManager.hpp>

#include <corekit/ZyByteStream.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

// Scopes of a small program, so that patterns and records find some.
CZyTraceScopeDef gFuzzScopeA("hmi_media_CPlayer", "global");
CZyTraceScopeDef gFuzzScopeB("hmi_media_CList", "global");
CZyTraceScopeDef gFuzzScopeC("sys_nav_CRoute", "calc");

namespace
{
// The stored record is the input.
class Stored : public IZyTracePersistence
{
public:
    Stored(const std::uint8_t* data, std::size_t size) : mData(data), mSize(size) {}
    bool load(const char*, CZyByteStream& target) override
    {
        target.clear();
        if (mSize > 0)
            target.write(mData, static_cast<unsigned>(mSize));
        return true;
    }
    bool store(const char*, CZyByteStream&) override { return true; }
    bool kill(const char*) override { return true; }
    bool isKillRequired() const override { return false; }

private:
    const std::uint8_t* mData;
    std::size_t mSize;
};

void textFile(CZyTraceScopeManager& manager, const std::uint8_t* data, std::size_t size)
{
    const FuzzSupport::MemFile file(data, size);
    if (file.ok())
        manager.loadTextPersistence(file.path());
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    CZyTraceScopeManager& manager = *CZyTraceScopeManager::getInstance();
    if (data[0] % 2 == 0)
    {
        Stored stored(data + 1, size - 1);
        manager.loadBinaryPersistence(stored, "fuzz");
    }
    else
    {
        textFile(manager, data + 1, size - 1);
    }
    // Whatever was read, every scope is still reachable by its index.
    for (unsigned i = 0; i < manager.getNumberOfScopes(); ++i)
    {
        if (manager.getScopeDef(i) == nullptr)
            std::abort();
    }
    return 0;
}
