/*
 * Keeps named shared memory as files in a per-node directory and maps them, in three layers.
 * ZySharedMemoryAccess checks names and wraps the system calls; CZyShMem and CZySharedMemory each
 * own one name, descriptor and mapping on top of it. CZyReferencedSharedMemory adds a count word
 * at the start of the mapping, so that the last holder in whatever process removes the object. Its
 * stream operators pass an object to another process by name and size, with one count held for the
 * message on its way.
 */
#include <corekit/ZySharedMemory.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyIStream.hpp>
#include <corekit/ZyOStream.hpp>
#include <corekit/ZySyslog.hpp>

#include <plat/neutrino.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const mode_t kObjectMode = 0600;

// The node's shared memory directory of this world.
std::string objectPath(const char* name)
{
    const char* runtime = plat_runtime_dir();
    const char* node = plat_node_name();
    // A null node name falls back to local: with runtime /run/x and name /abc the result is
    // /run/x/nodes/local/shm/abc. The name brings its own slash, which the callers have checked
    // with isValidName().
    std::string dir = std::string(runtime ? runtime : "") + "/nodes/" + (node ? node : "local") + "/shm";
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0)
    {
        // First use in this world: create the directory chain privately.
        std::string cur;
        // Makes each prefix that ends before a slash, then the whole path; starting at 1 skips the
        // root slash. For /a/b the calls are /a and /a/b. Results are ignored because a prefix
        // that exists fails with EEXIST, and a real failure shows when the object is opened.
        for (std::size_t i = 1; i <= dir.size(); ++i)
        {
            if (i == dir.size() || dir[i] == '/')
            {
                cur = dir.substr(0, i);
                ::mkdir(cur.c_str(), 0700);
            }
        }
    }
    return dir + name;
}

char* copyName(const char* name)
{
    if (name == nullptr)
    {
        return nullptr;
    }
    const std::size_t n = std::strlen(name) + 1;
    char* copy = new char[n];
    std::memcpy(copy, name, n);
    return copy;
}

bool closeRetry(int fd)
{
    int rc;
    do
    {
        rc = ::close(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Growing an object fills the new part with zero bytes; shrinking cuts it for each process that
// has it mapped, which then faults on touching the lost pages.
bool setSize(int fd, tZyUInt32 size)
{
    int rc;
    do
    {
        rc = ::ftruncate(fd, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}
} // namespace

// Accepts one path component after a leading slash, so a name can't leave the shared memory
// directory: /abc passes, while /, /a/b and /.. fail.
bool ZySharedMemoryAccess::isValidName(const char* name)
{
    if (name == nullptr || name[0] != '/')
    {
        return false;
    }
    const std::size_t n = strnlen(name, sMaxNameLength + 1);
    if (n < 2 || n > sMaxNameLength)
    {
        return false;
    }
    if (std::strchr(name + 1, '/') != nullptr)
    {
        return false;
    }
    return std::strcmp(name, "/.") != 0 && std::strcmp(name, "/..") != 0;
}

int ZySharedMemoryAccess::open(const char* name, tZyUInt32 size, tZyUInt32 openFlags)
{
    if (!isValidName(name))
    {
        errno = EINVAL;
        return -1;
    }
    // O_NOFOLLOW refuses an object path whose last component is a symbolic link, and O_CLOEXEC
    // keeps the descriptor out of programs started by exec.
    int oflag = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
    const tZyUInt32 mode = openFlags & 0xFFu;
    switch (mode)
    {
    case OPEN_CREATE:
        oflag |= O_CREAT;
        break;
    case OPEN_EXCLUSIVE:
        oflag |= O_EXCL;
        break;
    case OPEN_CREATE_NEW:
        oflag |= O_CREAT | O_EXCL;
        break;
    default:
        break;
    }
    const std::string path = objectPath(name);
    int fd;
    do
    {
        fd = ::open(path.c_str(), oflag, kObjectMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        return -1;
    }
    // OPEN_CREATE alone doesn't apply size: a caller that needs it, such as
    // CZySharedMemory::map(), sets it afterwards.
    if (mode == OPEN_EXCLUSIVE || mode == OPEN_CREATE_NEW || (openFlags & OPEN_SET_SIZE))
    {
        if (!setSize(fd, size))
        {
            SZyErrnoSafe keep;
            closeRetry(fd);
            return -1;
        }
    }
    return fd;
}

void* ZySharedMemoryAccess::map(int descriptor, tZyUInt32 size, tZyUInt32 offset, tZyUInt32 mapFlags)
{
    if (descriptor == -1)
    {
        errno = EINVAL;
        return nullptr;
    }
    int prot;
    switch (mapFlags & 0xFFu)
    {
    case MAP_READ:
        prot = PROT_READ;
        break;
    case MAP_WRITE:
        prot = PROT_WRITE;
        break;
    default:
        prot = PROT_READ | PROT_WRITE;
        break;
    }
    // A mapping past the end of the object would fault on first touch; the
    // size may come from a peer.
    struct stat st;
    if (::fstat(descriptor, &st) != 0)
    {
        return nullptr;
    }
    // The sum is made in 64 bits: offset 0xFFFFF000 plus size 0x2000 would wrap to 0x1000 in 32
    // bits and pass the test for a small object.
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) < static_cast<std::uint64_t>(offset) + size)
    {
        errno = ENXIO;
        return nullptr;
    }
    // File-backed mappings here are always initialised and populated on
    // demand, so the no-initialisation and lazy requests need no flag.
    void* p = ::mmap(nullptr, size, prot, MAP_SHARED, descriptor, static_cast<off_t>(offset));
    return p == MAP_FAILED ? nullptr : p;
}

bool ZySharedMemoryAccess::unmap(void* address, tZyUInt32 size)
{
    return ::munmap(address, size) == 0;
}

bool ZySharedMemoryAccess::close(int descriptor)
{
    return closeRetry(descriptor);
}

// Removes only the name; mappings and descriptors that are already open keep the old object until
// they are gone.
bool ZySharedMemoryAccess::unlink(const char* name)
{
    if (!isValidName(name))
    {
        errno = EINVAL;
        return false;
    }
    return ::unlink(objectPath(name).c_str()) == 0;
}

// ---------------------------------------------------------------------------

CZyShMem::CZyShMem(const char* name, tZyUInt32 size)
    : m_name(nullptr), m_size(size), m_address(nullptr), m_descriptor(-1)
{
    ZY_ASSERT_MSG(size != 0, "CZyShMem: size 0");
    // Without a usable name m_name stays null, and create(), attach() and unlink() then fail
    // before touching the file system.
    if (!ZY_ASSERT_MSG(name != nullptr && name[0] != '\0', "CZyShMem: no name"))
    {
        return;
    }
    m_name = copyName(name);
}

CZyShMem::~CZyShMem()
{
    unmap();
    closeDescriptor();
    delete[] m_name;
}

void CZyShMem::closeDescriptor()
{
    if (m_descriptor != -1)
    {
        ZySharedMemoryAccess::close(m_descriptor);
        m_descriptor = -1;
    }
}

// Returns 0 for a new object, 1 for an existing one that was opened and 2 for failure. Exclusive
// creation comes first, so that of several processes racing for the name only one gets 0. With
// resize an existing object is set to m_size; otherwise its size is left and map() checks it.
int CZyShMem::create(bool resize)
{
    closeDescriptor();
    if (m_name == nullptr)
    {
        return 2;
    }
    m_descriptor = ZySharedMemoryAccess::open(m_name, m_size, ZySharedMemoryAccess::OPEN_CREATE_NEW);
    if (m_descriptor != -1)
    {
        return 0;
    }
    if (errno == EEXIST)
    {
        m_descriptor =
            ZySharedMemoryAccess::open(m_name, m_size,
                                       static_cast<tZyUInt32>(ZySharedMemoryAccess::OPEN_EXISTING) |
                                           (resize ? static_cast<tZyUInt32>(ZySharedMemoryAccess::OPEN_SET_SIZE) : 0u));
        if (m_descriptor != -1)
        {
            return 1;
        }
    }
    return 2;
}

bool CZyShMem::attach()
{
    closeDescriptor();
    if (m_name == nullptr)
    {
        return false;
    }
    m_descriptor = ZySharedMemoryAccess::open(m_name, 0, ZySharedMemoryAccess::OPEN_EXISTING);
    return m_descriptor != -1;
}

// Needs a descriptor from create() or attach(). Success closes it, since a mapping lives on
// without it; failure keeps it for another try. A further map() after a success therefore drops
// the current mapping and returns false unless create() or attach() ran in between.
bool CZyShMem::map(tZyUInt32 mapFlags)
{
    unmap();
    m_address = ZySharedMemoryAccess::map(m_descriptor, m_size, 0, mapFlags);
    if (m_address != nullptr)
    {
        closeDescriptor();
    }
    return m_address != nullptr;
}

void CZyShMem::unmap()
{
    if (m_address != nullptr)
    {
        ZySharedMemoryAccess::unmap(m_address, m_size);
        m_address = nullptr;
    }
}

bool CZyShMem::unlink()
{
    return m_name != nullptr && ZySharedMemoryAccess::unlink(m_name);
}

// ---------------------------------------------------------------------------

CZySharedMemory::CZySharedMemory(const char* name, tZyUInt32 size)
    : m_address(nullptr), m_name(copyName(name)), m_size(size), m_descriptor(-1)
{
    ZY_ASSERT_MSG(size != 0, "CZySharedMemory: size 0");
    ZY_ASSERT_MSG(name != nullptr, "CZySharedMemory: no name");
}

CZySharedMemory::~CZySharedMemory()
{
    unmap();
    if (m_descriptor != -1)
    {
        ZySharedMemoryAccess::close(m_descriptor);
    }
    delete[] m_name;
}

// Reports failure only through a null m_address and a log line; errnoForm chooses between the
// error number and its text in that line.
void CZySharedMemory::mapDescriptor(bool readOnly, tZyUInt32 extraFlags, bool errnoForm)
{
    const tZyUInt32 flags =
        (readOnly ? ZySharedMemoryAccess::MAP_READ : ZySharedMemoryAccess::MAP_READ_WRITE) | extraFlags;
    m_address = ZySharedMemoryAccess::map(m_descriptor, m_size, 0, flags);
    if (m_address == nullptr)
    {
        if (errnoForm)
        {
            ZySyslog::logMsg(0, ZySyslog::ERROR, "Unable to map file %s to memory: errno=%d", m_name, errno);
        }
        else
        {
            ZySyslog::logMsg(0, ZySyslog::ERROR, "Unable to map file %s to memory: %s", m_name, std::strerror(errno));
        }
    }
}

// The result tells whether this call created the object, not whether it is mapped, so callers must
// look at the address too. It is true with no address if sizing or mapping a new object failed,
// and false if a mapping was already there.
bool CZySharedMemory::map(bool recreate, bool readOnly, bool zeroFill)
{
    if (m_address != nullptr)
    {
        return false;
    }
    if (!ZY_ASSERT_MSG(m_name != nullptr, "CZySharedMemory::map: no name"))
    {
        return false;
    }
    bool created = false;
    m_descriptor = ZySharedMemoryAccess::open(m_name, m_size, ZySharedMemoryAccess::OPEN_EXISTING);
    bool createNow = false;
    if (recreate)
    {
        if (m_descriptor != -1)
        {
            ZySharedMemoryAccess::close(m_descriptor);
            m_descriptor = -1;
            // Unlinking before creating gives the name a fresh object; processes that still map
            // the old one keep its contents and don't share the new one.
            ZySharedMemoryAccess::unlink(m_name);
        }
        createNow = true;
    }
    else if (m_descriptor == -1)
    {
        if (errno != ENOENT)
        {
            ZySyslog::logMsg(0, ZySyslog::ERROR, "Unable to create file mapping handle named %s: %s", m_name,
                             std::strerror(errno));
            return false;
        }
        createNow = true;
    }
    if (createNow)
    {
        m_descriptor = ZySharedMemoryAccess::open(m_name, m_size, ZySharedMemoryAccess::OPEN_CREATE);
        if (m_descriptor == -1)
        {
            ZySyslog::logMsg(0, ZySyslog::ERROR, "Unable to create file mapping handle named %s: %s", m_name,
                             std::strerror(errno));
            return false;
        }
        created = true;
        if (!setSize(m_descriptor, m_size))
        {
            const int error = errno;
            doAssert(__LINE__, __FILE__, "CZySharedMemory::map: cannot set the size");
            ZySharedMemoryAccess::close(m_descriptor);
            m_descriptor = -1;
            ZySyslog::logMsg(0, ZySyslog::ERROR, "Unable to create file mapping handle named %s: %s", m_name,
                             std::strerror(error));
            return created;
        }
    }
    mapDescriptor(readOnly, ZySharedMemoryAccess::MAP_INITIALISE, false);
    // Only a new object is cleared, so the data of an existing one survives, and a read-only
    // mapping is left out because the write would fault.
    if (m_address != nullptr && created && zeroFill && !readOnly)
    {
        std::memset(m_address, 0, m_size);
    }
    ZySharedMemoryAccess::close(m_descriptor);
    m_descriptor = -1;
    return created;
}

// Like map(), returns whether this call created the object. Creation is exclusive here, so when
// several processes start together one gets true and can take on the initial set-up.
bool CZySharedMemory::map2(bool readOnly, bool initialise, bool lazy)
{
    if (m_address != nullptr)
    {
        return false;
    }
    if (!ZY_ASSERT_MSG(m_name != nullptr, "CZySharedMemory::map2: no name"))
    {
        return false;
    }
    bool created = false;
    m_descriptor = ZySharedMemoryAccess::open(m_name, m_size, ZySharedMemoryAccess::OPEN_EXISTING);
    if (m_descriptor == -1 && errno == ENOENT)
    {
        m_descriptor = ZySharedMemoryAccess::open(m_name, 0, ZySharedMemoryAccess::OPEN_CREATE_NEW);
        if (m_descriptor != -1)
        {
            created = true;
            if (!setSize(m_descriptor, m_size))
            {
                doAssert(__LINE__, __FILE__, "CZySharedMemory::map2: cannot set the size");
                ZySharedMemoryAccess::close(m_descriptor);
                m_descriptor = -1;
                return true;
            }
        }
        else if (errno == EEXIST)
        {
            // Another process created it meanwhile.
            m_descriptor = ZySharedMemoryAccess::open(m_name, m_size, ZySharedMemoryAccess::OPEN_EXISTING);
        }
    }
    if (m_descriptor == -1)
    {
        ZySyslog::logMsg(0, ZySyslog::ERROR, "Unable to create file mapping handle named %s: errno=%d", m_name, errno);
        return false;
    }
    const tZyUInt32 extra = (initialise ? static_cast<tZyUInt32>(ZySharedMemoryAccess::MAP_INITIALISE) : 0u) |
                            (lazy ? static_cast<tZyUInt32>(ZySharedMemoryAccess::MAP_LAZY) : 0u);
    if (!created)
    {
        // The process that won the creation race may not have sized the object yet.
        struct stat st;
        // At most 500 sleeps of one millisecond, so roughly half a second. If m_size is 4096 and
        // the object still has 0 bytes, the loop goes on until the creator has sized it. An object
        // that stays too small is then refused by the size check in ZySharedMemoryAccess::map().
        for (int i = 0; i < 500 && ::fstat(m_descriptor, &st) == 0 && S_ISREG(st.st_mode) &&
                        static_cast<std::uint64_t>(st.st_size) < m_size;
             ++i)
        {
            const struct timespec ms = {0, 1000000};
            ::nanosleep(&ms, nullptr);
        }
    }
    mapDescriptor(readOnly, extra, true);
    ZySharedMemoryAccess::close(m_descriptor);
    m_descriptor = -1;
    return created;
}

void CZySharedMemory::unmap()
{
    if (m_address == nullptr)
    {
        return;
    }
    if (!ZySharedMemoryAccess::unmap(m_address, m_size))
    {
        const int error = errno;
        doAssert(__LINE__, __FILE__, "CZySharedMemory::unmap failed");
        ZySyslog::logMsg(0, ZySyslog::ERROR, "Unable to remove file mapping (%s) from address space: %s",
                         m_name ? m_name : "", std::strerror(error));
    }
    m_address = nullptr;
}

void CZySharedMemory::unlink()
{
    if (!ZY_ASSERT_MSG(m_name != nullptr, "CZySharedMemory::unlink: no name"))
    {
        return;
    }
    if (!ZySharedMemoryAccess::unlink(m_name) && errno != ENOENT)
    {
        doAssert(__LINE__, __FILE__, "CZySharedMemory::unlink failed");
    }
}

// ---------------------------------------------------------------------------

CZyReferencedSharedMemory::CZyReferencedSharedMemory(const char* name, tZyUInt32 size, bool create)
    : m_memory(new CZySharedMemory(name, size <= 0xFFFFFFFFu - 4u ? size + 4u : 0u)), m_sharedCount(nullptr),
      m_data(nullptr)
{
    // A size whose count word does not fit is not mapped at all.
    const bool created = m_memory->getSize() != 0 ? m_memory->map(false, false, true) : !create;
    // Creating must find no object and opening must find one; a mismatch leaves m_data null, which
    // callers take as failure. The count word adds 4 bytes: 100 becomes 104, and 0xFFFFFFFB still
    // fits as 0xFFFFFFFF, but anything larger gives size 0 and lands in the failure branch.
    if (created == create && m_memory->getAddress() != nullptr)
    {
        m_sharedCount = static_cast<tZyUInt32*>(m_memory->getAddress());
        if (create)
        {
            __atomic_store_n(m_sharedCount, 1u, __ATOMIC_RELEASE);
        }
        else
        {
            __atomic_add_fetch(m_sharedCount, 1u, __ATOMIC_ACQ_REL);
        }
        m_data = static_cast<tZyUInt8*>(m_memory->getAddress()) + 4;
        return;
    }
    doAssert(__LINE__, __FILE__,
             create ? "CZyReferencedSharedMemory: could not create" : "CZyReferencedSharedMemory: could not open");
    if (create)
    {
        ZySyslog::logMsg(0, ZySyslog::ERROR, "Could not create shared memory %s", name ? name : "");
    }
    else
    {
        ZySyslog::logMsg(0, ZySyslog::ERROR, "Could not open referenced shared memory %s", name ? name : "");
        if (created)
        {
            // The open made an object nobody holds: do not leave it behind.
            m_memory->unmap();
            m_memory->unlink();
        }
    }
}

CZyReferencedSharedMemory::~CZyReferencedSharedMemory()
{
    // The count sits inside the mapping, so it is lowered before the unmap. The holder that brings
    // it to 0 also removes the name; the others only lose their own mapping when m_memory is
    // deleted.
    if (m_sharedCount != nullptr && __atomic_sub_fetch(m_sharedCount, 1u, __ATOMIC_ACQ_REL) == 0)
    {
        m_memory->unmap();
        m_memory->unlink();
    }
    delete m_memory;
}

// A failed construction still yields an object, so the data pointer is tested and the object
// deleted; the caller gets an empty pointer.
TZyRefCountPointer<CZyReferencedSharedMemory> CZyReferencedSharedMemory::create(const char* name, tZyUInt32 size)
{
    CZyReferencedSharedMemory* memory = new CZyReferencedSharedMemory(name, size, true);
    if (memory->getDataPtr() == nullptr)
    {
        doAssert(__LINE__, __FILE__, "CZyReferencedSharedMemory::create failed");
        delete memory;
        return TZyRefCountPointer<CZyReferencedSharedMemory>();
    }
    return TZyRefCountPointer<CZyReferencedSharedMemory>(memory);
}

tZyUInt32 CZyReferencedSharedMemory::getSize() const
{
    return m_data != nullptr ? m_memory->getSize() - 4u : 0u;
}

tZyUInt32 CZyReferencedSharedMemory::getSharedMemoryRefCount() const
{
    return m_sharedCount ? __atomic_load_n(m_sharedCount, __ATOMIC_ACQUIRE) : 0u;
}

const char* CZyReferencedSharedMemory::getName() const
{
    return m_memory->getName();
}

void CZyReferencedSharedMemory::addSharedReference()
{
    if (m_sharedCount)
    {
        __atomic_add_fetch(m_sharedCount, 1u, __ATOMIC_ACQ_REL);
    }
}

// Doesn't remove the object at 0, unlike the destructor, so the caller must hold a further
// reference.
void CZyReferencedSharedMemory::removeSharedReference()
{
    if (m_sharedCount)
    {
        __atomic_sub_fetch(m_sharedCount, 1u, __ATOMIC_ACQ_REL);
    }
}

void CZyReferencedSharedMemory::lastReferenceRemoved()
{
    delete this;
}

// Writes the name length, the name bytes without a terminator, then the size. An empty or unmapped
// memory is written as two zeros.
IZyOStream& operator<<(IZyOStream& stream, const TZyRefCountPointer<CZyReferencedSharedMemory>& memory)
{
    const CZyReferencedSharedMemory* m = memory.get();
    const char* name = (m && m->getName()) ? m->getName() : "";
    const unsigned int length = (m && m->getDataPtr()) ? static_cast<unsigned int>(std::strlen(name)) : 0u;
    stream << length;
    if (length)
    {
        stream.write(name, length);
    }
    stream << (length ? m->getSize() : 0u);
    if (length)
    {
        // The reference travels with the message.
        memory->addSharedReference();
    }
    return stream;
}

const IZyIStream& operator>>(const IZyIStream& stream, TZyRefCountPointer<CZyReferencedSharedMemory>& memory)
{
    unsigned int length = 0;
    unsigned int size = 0;
    char name[ZySharedMemoryAccess::sMaxNameLength + 1];
    stream >> length;
    // Checked before the read, because the name buffer holds sMaxNameLength bytes plus the
    // terminator and the length comes from the stream.
    const bool lengthOk = length <= ZySharedMemoryAccess::sMaxNameLength && stream.checkReadLength(length);
    if (lengthOk && length)
    {
        if (stream.read(name, length) != length)
        {
            length = 0;
        }
    }
    name[lengthOk ? length : 0] = '\0';
    // Read even when there is no name, since the writer sends a size in either case and the stream
    // must end up behind it.
    stream >> size;
    if (!lengthOk || length == 0)
    {
        memory = nullptr;
        return stream;
    }
    // The name comes from a peer: only a plain name of this node's shm directory.
    if (!ZySharedMemoryAccess::isValidName(name))
    {
        ZySyslog::logMsg(0, ZySyslog::ERROR, "Rejected shared memory name from stream");
        stream.setReadFailed();
        memory = nullptr;
        return stream;
    }
    // The constructor adds a count of its own before the message's one is dropped below, so the
    // count can't reach 0 in between. Creator 1, message 2, this holder 3, then back to 2 for the
    // two holders.
    CZyReferencedSharedMemory* m = new CZyReferencedSharedMemory(name, size, false);
    if (m->getDataPtr() == nullptr)
    {
        delete m;
        memory = nullptr;
        return stream;
    }
    memory = m;
    // Take over the reference that travelled with the message.
    m->removeSharedReference();
    return stream;
}
