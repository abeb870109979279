#ifndef PERSISTENCY_IOHANDLER_HPP
#define PERSISTENCY_IOHANDLER_HPP

// I/O handlers bind one client's in-memory space of one slot to its file.
// The file: u32 checksum over the content, u32 content length L, then L
// content bytes: the checksum version (u16 major, minor, patch), 30 reserved
// u32 words 0x78563412 and the records of the space (little-endian, no
// padding). Writes go to a temporary file that is synced and renamed over the
// final one, so the final file always holds a complete old or new content.
#include <persistency/IoHandlerNorGuardian.hpp>
#include <persistency/IoSpace.hpp>
#include <persistency/PersStorageConfig.hpp>
#include <persistency/ZyTrackedRef.hpp>

#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyMutex.hpp>
#include <corekit/ZyStream.hpp>

#include <vector>

// Results of read, write and deleteFile.
enum EIoResult
{
    eIoDone = 0,
    eIoError = 1,
    eIoNothingTodo = 2,
    eIoChecksumError = 3
};

// Record kinds of the file's content.
namespace PersRecord
{
enum
{
    HEADER = 1,         // u16 index, u32 id, u16 ver0, ver1, ver2, u16 w, u8 type, u8 b (flag 0)
    HEADER_FLAGGED = 2, // u16 index, u32 id, u16 ver2, u16 w, u8 type, u8 b (flag not 0)
    DATA = 5,           // u16 index, u32 n, n bytes
    ENTRY_BUFFER = 8,   // u16 index, u32 key, u32 n, n bytes (value 5)
    ENTRY_VALUE = 9,    // u16 index, u32 key, u32 value (low byte only)
    RECORD_START = 10,  // u16 index, u32 entry count
    ENTRY_ERASED = 11   // u16 index, u32 key (value 0)
};
}

class CPersChecksum
{
public:
    // The checksum of every file whose version is 3.0.0: those carry no CRC.
    static constexpr tZyUInt32 sFixedChecksumV300 = 0x0300C5A5u;

    CPersChecksum() : major(3), minor(0), patch(1) {}
    // CRC-32 (ISO-HDLC) of the bytes; the fixed value for version 3.0.0;
    // 0xFFFFFFFF for null data.
    tZyUInt32 calculate(void const* data, unsigned int length) const;

    tZyUInt16 major;
    tZyUInt16 minor;
    tZyUInt16 patch;
};

class CIoHandler : public ZyTrackedTarget
{
public:
    // The origin of the file writer and reader in the seen bits.
    static constexpr tZyUInt8 sFileOrigin = 1;

    explicit CIoHandler(int slot);
    ~CIoHandler() override;

    virtual int read() = 0;
    virtual int write(bool force) = 0;
    virtual int deleteFile(CZyString const& name) = 0;
    // Start the operation; its event (CReadEvent, CWriteEvent, CDeleteEvent)
    // with the context reaches the calling thread's dispatcher.
    virtual void startRead(int context) = 0;
    virtual void startWrite(int context, bool force, bool reportError) = 0;
    virtual void startDelete(int context, CZyString const& name) = 0;

    // Every access to the space goes through the token of lock.
    tZyUInt32 lock();
    CIoSpace* getSpace(tZyUInt32 token);
    void unlock(tZyUInt32 token);

    int slot() const { return mSlot; }
    bool readAttempted() const { return mReadAttempted; }
    void setReadAttempted() { mReadAttempted = true; }

protected:
    CIoSpace mSpace;

private:
    int mSlot;
    CZyMutex mMutex;
    tZyUInt32 mCounter;
    bool mReadAttempted;
};

// The handler of one file of the guardian's table.
class CIoHandlerNor : public CIoHandler
{
public:
    enum State
    {
        STATE_NEW = 0,
        STATE_VALID = 1,
        STATE_NOTHING = 2,
        STATE_ERROR = 3
    };
    // Largest content accepted on reading.
    static constexpr tZyUInt32 sMaxContentLength = 64u * 1024u * 1024u;

    CIoHandlerNor(CIoHandlerNorGuardian* guardian, int index, int slot);
    ~CIoHandlerNor() override;

    int read() override;
    int write(bool force) override;
    int deleteFile(CZyString const& name) override;
    // As jobs on the guardian's worker.
    void startRead(int context) override;
    void startWrite(int context, bool force, bool reportError) override;
    void startDelete(int context, CZyString const& name) override;

    int state() const { return mState; }
    int index() const { return mIndex; }
    CIoHandlerNorGuardian* guardian() const { return mGuardian; }
    CPersChecksum const& checksum() const { return mChecksum; }
    tZyUInt32 storedChecksum() const { return mStoredChecksum; }

private:
    int fail(const char* text, CZyPath const& path);

    CIoHandlerNorGuardian* mGuardian;
    int mIndex;
    int mState;
    CPersChecksum mChecksum;
    tZyUInt32 mStoredChecksum;
};

// The handler of the adjust slots 0 and 1, which have no file.
class CIoHandlerNone : public CIoHandler
{
public:
    explicit CIoHandlerNone(int slot) : CIoHandler(slot) {}
    int read() override { return eIoNothingTodo; }
    int write(bool) override { return eIoNothingTodo; }
    int deleteFile(CZyString const&) override { return eIoNothingTodo; }
    // In the calling thread; the events are posted all the same.
    void startRead(int context) override;
    void startWrite(int context, bool force, bool reportError) override;
    void startDelete(int context, CZyString const& name) override;
};

// A new handler for a client's slot in out: none for a slot outside the slot
// count or a file name the guardian refuses. Creates the holder's guardian
// when it has none.
bool createIoHandler(ZyTrackedRef& out, CIoHandlerNorGuardianHolder& holder, SPersClientKey const& key, int slot);

// Writes the records of the elements new to origin (all but erased ones with
// force); true when anything was written. The caller holds the space's lock.
bool session2Stream(IZyOStream& stream, CIoSpace& space, tZyUInt8 origin, bool force);
// Why the space cannot be written as a file (an index or a width beyond the
// records' 16 bits), null when it can. The caller holds the space's lock.
char const* fileFormatLimit(CIoSpace& space);
// Reads one record into the space; false when the record is malformed (an
// index without element, an element of the wrong type, an unknown element
// type, a length beyond the bytes left, a record cut short).
bool stream2Session(IZyIStream const& stream, CIoSpace& space, tZyUInt8 origin);
// The whole content after its header into a fresh space; the target is
// replaced only when everything parsed.
bool parseContent(CZyByteStream const& records, CIoSpace& target, tZyUInt8 origin);
// The frame of a space: checksum, length, header 3.0.1 and all records.
void buildFrame(CIoSpace& space, CPersChecksum const& checksum, CZyByteStream& frame, tZyUInt32* crc = nullptr);

// Asks the file system holding path to commit, then syncs the path.
bool commitFS(CZyPath const& path);

// The per-request summary of the data packs' CRCs for the trace.
class CPackChecksumList
{
public:
    struct SEntry
    {
        tZyUInt32 id;
        tZyUInt32 value;
        tZyUInt32 summed;
        tZyUInt32 count;
    };

    CPackChecksumList() : mLast(-1) {}
    void addChecksum(tZyUInt32 id, CZyBuffer const& buffer);
    void addToSum(tZyUInt32 id, tZyUInt32 number, CZyBuffer const& buffer);
    std::vector<SEntry> const& entries() const { return mEntries; }

private:
    std::vector<SEntry> mEntries;
    int mLast;
};

#endif
