#ifndef SVCLINK_TAP_MULTICORECONSOLE_HPP
#define SVCLINK_TAP_MULTICORECONSOLE_HPP

// Binary dumps of service-interface messages and typed values to the
// multicore console device, which a tool on another processor reads. One
// console per stream; all of them write through one device writer.
#include <corekit/ZyString.hpp>

#include <sys/uio.h>

class IMulticoreConsole
{
public:
    virtual ~IMulticoreConsole();
    virtual void reset() = 0;
    virtual bool openFile() = 0;
    virtual void writev(iovec const* parts, int count) = 0;
};

// The device writer: opens "<MULTICORE_PATH>/navi/M" once and, until it is
// open, keeps up to a configured number of records in a cache.
class CMulticoreConsoleClassic : public IMulticoreConsole
{
public:
    CMulticoreConsoleClassic();
    ~CMulticoreConsoleClassic() override;
    CMulticoreConsoleClassic(CMulticoreConsoleClassic const&) = delete;
    CMulticoreConsoleClassic& operator=(CMulticoreConsoleClassic const&) = delete;

    void reset() override;
    bool openFile() override;
    void writev(iovec const* parts, int count) override;

    tZyUInt32 getCacheLimit() const { return mCacheLimit; }

private:
    void freeCache();

    int mDescriptor;
    tZyUInt32 mCacheLimit;
    iovec* mCached;
    int mCachedNumber;
};

class CMulticoreConsole
{
public:
    enum
    {
        MODE_INPUT = 0x01,
        MODE_OUTPUT = 0x02,
        MODE_PAYLOAD = 0x04,
        MODE_TYPED = 0x08,
        MODE_TYPE_BLOCK = 0x10,
        MODE_TYPE_ID = 0x20,
        MODE_STATISTICS = 0x40,
        RECORD_LAST = 0x100,
        RECORD_FIRST = 0x200,
        RECORD_TYPE_BLOCK = 0x400
    };

    // The first 32 bytes of every record.
    struct SRecordHeader
    {
        char magic[3];
        tZyUInt8 version;
        tZyUInt32 pid;
        tZyUInt32 tid;
        tZyUInt32 length;
        tZyUInt32 sequence;
        tZyUInt32 flags;
        tZyUInt32 time;
        tZyUInt16 traceId;
        tZyUInt16 reserved;
    };
    struct SNameBlock
    {
        tZyUInt16 first;
        tZyUInt16 second;
        tZyUInt32 nameLength;
    };
    struct STypeBlock
    {
        tZyUInt16 first;
        tZyUInt16 second;
        tZyUInt32 value;
        tZyUInt32 reserved;
        tZyUInt32 typeNameLength;
    };

    typedef int (*tThreadIdFunction)();

    CMulticoreConsole();
    ~CMulticoreConsole();
    CMulticoreConsole(CMulticoreConsole const&) = delete;
    CMulticoreConsole& operator=(CMulticoreConsole const&) = delete;

    // True when the console is open for this message.
    bool open(CZyString const& name, int first, int second, tZyUInt32 updateId, bool input);
    bool open(CZyString const& name, int first, int second, bool input);
    bool open(CZyString const& name, int first, int second, tZyUInt32 updateId, bool input, CZyString const& typeName,
              tZyUInt16 typeFirst, int typeValue, tZyUInt16 typeSecond);
    bool openType(char const* typeName, int first, int second, char const* variableName, tZyUInt16 traceId);
    bool openType(char const* channelName, char const* typeName, int first, int second, char const* variableName,
                  tZyUInt16 traceId, tZyUInt32 typeId);
    bool openType(char const* channelName, char const* typeName, int first, int second, char const* variableName,
                  tZyUInt16 traceId);

    // One record of the current message; last ends the message.
    void writev(iovec const* parts, int count, bool last);
    // One block as one record.
    void write(void const* data, unsigned length, bool last);

    tZyUInt32 getMode() const { return mMode; }
    CZyString const& getName() const { return mName; }

    // The process-wide device writer, under the device lock.
    static void reset();
    static bool openFile();
    static void writev(iovec const* parts, int count);
    static void setThreadIDGetFunction(tThreadIdFunction function);
    // Monotonic milliseconds.
    static tZyUInt64 getCurrentTime();

private:
    bool finishOpen(tZyUInt16 traceId);

    SRecordHeader mHeader;
    SNameBlock mNameBlock;
    CZyString mName;
    tZyUInt32 mMode;
    bool mInput;
    bool mInMessage;
    CZyString mTypeName;
    STypeBlock mTypeBlock;
    tZyUInt32 mTypeId;
};

int getCurrentMultiConsololeThreadID();

#endif
