#ifndef COREKIT_ZYSHAREDMEMORY_HPP
#define COREKIT_ZYSHAREDMEMORY_HPP

// Named shared-memory objects of this node ("/name", kept in the node's shm
// directory), at three levels: free functions over a descriptor, a small
// create-or-attach object, and an object that opens or creates, sizes and
// maps in one call. Objects are created with permissions 0600.
#include <corekit/ZyRefCountPointer.hpp>
#include <corekit/ZyThreadSafeRefCounter.hpp>
#include <corekit/ZyTypes.hpp>

#include <cerrno>

class IZyIStream;
class IZyOStream;

namespace ZySharedMemoryAccess
{
// Open flags: the low byte selects the mode.
enum EOpenFlags
{
    OPEN_EXISTING = 0,
    OPEN_CREATE = 1,      // create when missing
    OPEN_EXCLUSIVE = 2,   // the exclusive flag alone
    OPEN_CREATE_NEW = 3,  // fails when the object exists
    OPEN_SET_SIZE = 0x100 // set the size after opening (modes 2 and 3 always do)
};
// Map flags: the low byte selects the protection.
enum EMapFlags
{
    MAP_READ = 0,
    MAP_WRITE = 1,
    MAP_READ_WRITE = 2,
    MAP_INITIALISE = 0x100, // initialised pages
    MAP_LAZY = 0x200
};

// Longest accepted name, the leading "/" included.
const unsigned int sMaxNameLength = 255;

// A name of the form "/name": one leading "/", no other, not "." or "..".
bool isValidName(const char* name);
int open(const char* name, tZyUInt32 size, tZyUInt32 openFlags);
void* map(int descriptor, tZyUInt32 size, tZyUInt32 offset, tZyUInt32 mapFlags);
bool unmap(void* address, tZyUInt32 size);
bool close(int descriptor);
bool unlink(const char* name);

// Saves errno on construction and restores it on destruction.
struct SZyErrnoSafe
{
    SZyErrnoSafe() : saved(errno) {}
    ~SZyErrnoSafe() { errno = saved; }
    int saved;
};
} // namespace ZySharedMemoryAccess

class CZyShMem
{
public:
    struct SZyBoolHelper
    {
        int member;
    };
    typedef int SZyBoolHelper::*tBool;

    CZyShMem(const char* name, tZyUInt32 size);
    ~CZyShMem();

    // 0: created new, 1: opened an existing object, 2: failed.
    int create(bool resize);
    bool attach();
    bool map(tZyUInt32 mapFlags);
    void unmap();
    bool unlink();

    void* getAddress() const { return m_address; }
    tZyUInt32 getSize() const { return m_size; }
    const char* getName() const { return m_name; }
    operator tBool() const { return m_address ? &SZyBoolHelper::member : nullptr; }

private:
    CZyShMem(const CZyShMem&);
    CZyShMem& operator=(const CZyShMem&);
    void closeDescriptor();

    char* m_name;
    tZyUInt32 m_size;
    void* m_address;
    int m_descriptor;
};

class CZySharedMemory
{
public:
    CZySharedMemory(const char* name, tZyUInt32 size);
    ~CZySharedMemory();

    // True when this call created the object.
    bool map(bool recreate, bool readOnly, bool zeroFill);
    bool map2(bool readOnly, bool initialise, bool lazy);
    void unmap();
    void unlink();

    void* getAddress() const { return m_address; }
    tZyUInt32 getSize() const { return m_size; }
    const char* getName() const { return m_name; }

private:
    CZySharedMemory(const CZySharedMemory&);
    CZySharedMemory& operator=(const CZySharedMemory&);
    void mapDescriptor(bool readOnly, tZyUInt32 extraFlags, bool errnoForm);

    void* m_address;
    char* m_name;
    tZyUInt32 m_size;
    int m_descriptor;
};

// A mapping whose life across processes is counted in the first word of the
// shared object: the holder that drops the count to 0 removes the name.
class CZyReferencedSharedMemory : public CZyThreadSafeRefCounter
{
public:
    CZyReferencedSharedMemory(const char* name, tZyUInt32 size, bool create);
    ~CZyReferencedSharedMemory() override;

    static TZyRefCountPointer<CZyReferencedSharedMemory> create(const char* name, tZyUInt32 size);

    tZyUInt8* getDataPtr() const { return m_data; }
    // The usable size; 0 when the mapping failed.
    tZyUInt32 getSize() const;
    tZyUInt32 getSharedMemoryRefCount() const;
    const char* getName() const;

    // Adds one holder (a reference that travels in a message).
    void addSharedReference();
    void removeSharedReference();

protected:
    void lastReferenceRemoved() override;

private:
    CZyReferencedSharedMemory(const CZyReferencedSharedMemory&);
    CZyReferencedSharedMemory& operator=(const CZyReferencedSharedMemory&);

    CZySharedMemory* m_memory;
    tZyUInt32* m_sharedCount;
    tZyUInt8* m_data;
};

// u32 name length, the name, u32 usable size; the written reference travels
// with the bytes (the shared count goes up on writing).
IZyOStream& operator<<(IZyOStream& stream, const TZyRefCountPointer<CZyReferencedSharedMemory>& memory);
const IZyIStream& operator>>(const IZyIStream& stream, TZyRefCountPointer<CZyReferencedSharedMemory>& memory);

#endif
