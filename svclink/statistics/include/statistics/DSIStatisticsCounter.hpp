#ifndef STATISTICS_DSISTATISTICSCOUNTER_HPP
#define STATISTICS_DSISTATISTICSCOUNTER_HPP

// Per-client counts of the requests a process's servers receive and of the
// answers they send. The streams read sInstance, mPrivate and mDelegate
// directly, so that an inactive counter costs two pointer reads.
#include <sbclient/SBClient.h>

#include <corekit/ZyString.hpp>

class CZyOTextStream;

struct SDSIInterfaceInformation
{
    SDSIInterfaceInformation() : name(), major(0), minor(0) {}
    SDSIInterfaceInformation(CZyString const& n, int ma, int mi) : name(n), major(ma), minor(mi) {}

    // By the bytes of the name, then major, then minor.
    bool operator>(SDSIInterfaceInformation const& other) const;

    CZyString name;
    int major;
    int minor;
};

class CDSIInterfaceDumper
{
public:
    virtual ~CDSIInterfaceDumper();
    virtual void dumpEntry(tZyUInt32 updateId, tZyUInt32 count, tZyUInt32 bytes) = 0;
};

class CDSIStatisticsDumper
{
public:
    virtual ~CDSIStatisticsDumper();
    // The dumper that receives this client's entries.
    virtual CDSIInterfaceDumper& dumpInterface(SPartyID const& client, SDSIInterfaceInformation const& info) = 0;
    virtual void dumpTimeFrame(tZyUInt64 start, tZyUInt64 now) = 0;
};

class CDSIStatisticsCounter
{
public:
    class CDSIPrivate;
    typedef SDSIInterfaceInformation (*tLookup)(SPartyID const& server);
    typedef void (*tDelegate)(CDSIPrivate* counter, SPartyID const& client, SPartyID const& server, tZyUInt32 updateId,
                              tZyUInt32 bytes, SDSIInterfaceInformation const* info);

    static CDSIStatisticsCounter* getInstance();

    // True when this call switched counting on.
    bool activate(tLookup lookup);
    void reset();
    void dump(CZyOTextStream& out);
    void dump(char const* filter, CDSIStatisticsDumper& dumper);
    // Monotonic ns of the start of counting; all ones while inactive.
    tZyUInt64 getStartTime();

    // One received transfer of the interface (name, major, minor); nothing
    // without an instance or while counting is off.
    static void add(SPartyID const& server, SPartyID const& client, tZyUInt32 updateId, tZyUInt32 bytes,
                    char const* name, int major, int minor);

    static CDSIStatisticsCounter* sInstance;

    CDSIPrivate* mPrivate;
    tDelegate mDelegate;

private:
    CDSIStatisticsCounter() : mPrivate(nullptr), mDelegate(nullptr) {}
    ~CDSIStatisticsCounter();
    CDSIStatisticsCounter(CDSIStatisticsCounter const&) = delete;
    CDSIStatisticsCounter& operator=(CDSIStatisticsCounter const&) = delete;
    CDSIPrivate* getPrivate() const;
};

#endif
