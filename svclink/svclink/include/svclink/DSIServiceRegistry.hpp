#ifndef SVCLINK_DSISERVICEREGISTRY_HPP
#define SVCLINK_DSISERVICEREGISTRY_HPP

#include <svclink/DSI.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

// Party id (its low 32 bits) to interface name and version, process-wide.
namespace DSIServiceRegistry
{
struct SRegistryData
{
    CZyString name;
    int major;
    int minor;
};

void add(SPartyID const& party, CZyString const& name, int major, int minor);
void remove(SPartyID const& party);
bool get(SPartyID const& party, CZyString& name, int& major, int& minor);
} // namespace DSIServiceRegistry

// An owned, growable byte buffer (malloc'ed; whoever releases it frees it).
class CDSIPayload
{
public:
    CDSIPayload() : mStart(nullptr), mPos(nullptr), mEnd(nullptr) {}
    // Copying moves: the source becomes empty.
    CDSIPayload(CDSIPayload& other);
    CDSIPayload& operator=(CDSIPayload& other);
    ~CDSIPayload() { reset(); }

    void reset();
    void reset(unsigned int size);
    // Room for n more bytes after position(); the buffer grows at least by
    // half, so a message built from many segments is copied O(n) in all.
    void increase(unsigned int n);
    tZyUInt8* release();

    tZyUInt8* start() const { return mStart; }
    tZyUInt8* position() const { return mPos; }
    void advance(unsigned int n) { mPos += n; }
    unsigned int used() const { return static_cast<unsigned int>(mPos - mStart); }

private:
    tZyUInt8* mStart;
    tZyUInt8* mPos;
    tZyUInt8* mEnd;
};

#endif
