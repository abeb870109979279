// Settings page reader: a private copy of the shared page, refreshed only
// when the writer's change id moved, and item lookups on that copy. Every
// length in the image is bounded by the 8192-byte copy before it is used.
#include <cfgpage/SysetPageGet.h>
#include <cfgpage/SysetShAccObj.h>

#include <pthread.h>

#include <atomic>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// Serves settings items from a process-private image of the shared page, with an optional refresh
// from shared memory. SysetPageGetSh_attach maps the page and its access object and makes the
// first copy; SysetPageGetSh_update then needs both mappings, and repeats the copy through
// updateSteps when the change id calls for it. The SysetPageGetSh_ reads hold g_lock for reading
// and mostly run their unlocked twins on g_view, the parsed header of the current image. A lookup
// passes through header, container, versionIn and partOf, so a value is located by entry first and
// by id bits second. g_lock is taken before the access object's lock.
extern "C" [[noreturn]] void doFatalError(unsigned int line, const char* file, const char* text);

// The coding mapping lives in libcfgcoding; a process without it gets 11.
extern "C" __attribute__((weak)) SysetPageGet_EResult SysetPageGet_getMappedCbBuffer(uint32_t, uint16_t, uint8_t*,
                                                                                     uint32_t, uint32_t*);
extern "C" __attribute__((weak)) SysetPageGet_EResult SysetPageGet_getMappedCbValue(uint32_t, uint16_t, uint32_t*);

namespace
{

// Layout of an image: byte 0 is the version, bytes 1-2 the table size in bytes, and the table
// starts at 3. An entry is a 4-byte id followed by a 2-byte length; it holds no offset.
const uint32_t kPage = SYSETPAGE_SIZE;
const uint32_t kHeader = 3;
const uint32_t kEntry = 6;
// Marks an unused table entry. findEntry never returns it, but still counts its length, because
// its bytes take up room among the values.
const uint32_t kFreeId = 0xFFFFFFFFu;

// The numbers equal bits 31-30 of an id, so kindOf can cast them directly; changing one changes
// the id format.
enum Kind
{
    kGroup = 0,
    kFunction = 1,
    kAdjust = 2,
    kKey = 3
};

Kind kindOf(uint32_t id)
{
    // The shift leaves two bits, so the result is one of the four kinds: 0x820C0002 >> 30 is 2,
    // kAdjust.
    return static_cast<Kind>(id >> 30);
}

// The image is little-endian, as this machine.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host");
// Copies bytewise because p may be unaligned: the table size sits at offset 1 and the first id at
// offset 3. Bytes 34 12 (hex) give 0x1234.
uint16_t get16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
uint32_t get32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The parsed header of an image.
struct View
{
    // Null until an image has been parsed; the unlocked functions test this to tell whether there
    // is anything to read.
    const uint8_t* image = nullptr;
    uint8_t version = 0;
    uint16_t tableSize = 0;
    const uint8_t* table = nullptr;
};

// An entry's value inside the image.
struct Value
{
    // Points into the image and owns nothing, so it is valid only as long as the image is neither
    // freed nor overwritten.
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
};

// Header of any image; false when the table alone runs past the page.
bool header(const uint8_t* image, View& v)
{
    // The view is filled in even when the result is false, so a caller has to check the result
    // before it walks the table. At least the first three bytes of the image must be readable.
    v.image = image;
    v.version = image[0];
    v.tableSize = get16(image + 1);
    v.table = image + kHeader;
    // The sum is computed in 32 bits and cannot wrap: the largest table size, 65535, gives 65538
    // and is refused. The largest accepted size is 8189.
    return kHeader + v.tableSize <= kPage;
}

// The first entry that matches; an entry whose bytes run past the page is
// never returned (and none after it can lie inside).
template <class Match> bool findEntry(const View& v, Match match, Value& out)
{
    if (kHeader + v.tableSize > kPage)
        return false;
    // Values are packed behind the table in table order, so an entry's position is the sum of the
    // lengths before it. With a table of 12 bytes the first value starts at 15; if it is 10 bytes
    // long, the second starts at 25. Reordering the table without its values would shift every
    // later item.
    uint32_t offset = kHeader + v.tableSize;
    // The division drops an incomplete entry at the end of the table, so e + 4 stays inside the
    // table.
    for (uint32_t i = 0; i < v.tableSize / kEntry; ++i)
    {
        const uint8_t* e = v.table + i * kEntry;
        const uint32_t id = get32(e);
        const uint32_t len = get16(e + 4);
        // Checked before the match, so out never describes bytes beyond the image. offset is at
        // most 8192 here and len at most 65535, so the sum cannot overflow.
        if (offset + len > kPage)
            return false;
        // With duplicate ids the first entry wins.
        if (id != kFreeId && match(id))
        {
            out.bytes = v.image + offset;
            out.length = len;
            return true;
        }
        // Runs for free and unmatched entries alike; skipping either would misplace all values
        // behind it.
        offset += len;
    }
    return false;
}

bool entryById(const View& v, uint32_t id, Value& out)
{
    // An id of 0xFFFFFFFF finds nothing, since findEntry drops free entries before comparing.
    return findEntry(
        v, [id](uint32_t e) { return e == id; }, out);
}

// The group entry of a data group (a kind-00 entry with exactly that id).
bool groupEntry(const View& v, uint32_t group, Value& out)
{
    return entryById(v, group, out);
}

bool adjustEntry(const View& v, Value& out)
{
    // Compares the kind alone: a field id carries an offset and a length, not the id of its block,
    // so the first entry of kind 10 serves all fields.
    return findEntry(
        v, [](uint32_t e) { return kindOf(e) == kAdjust; }, out);
}

// The page entry that holds the item: its own entry for keys and groups,
// its group's for a function, the adjust block's for a field. One scan.
bool container(const View& v, uint32_t id, Value& entry)
{
    switch (kindOf(id))
    {
    case kKey:
    case kGroup:
        return entryById(v, id, entry);
    case kFunction:
        // Bits 28-23 name the group. For 0x42820808 they are 5, so the entry with id 5 is
        // searched.
        return groupEntry(v, (id >> 23) & 0x3Fu, entry);
    case kAdjust:
        return adjustEntry(v, entry);
    }
    return false;
}

// The item version: a group's data version, byte 8 of the adjust block, 0 for keys.
bool versionIn(uint32_t id, const Value& entry, uint16_t& version)
{
    switch (kindOf(id))
    {
    case kKey:
        version = 0;
        return true;
    case kGroup:
    case kFunction:
        // The data version is the first two bytes of a group; a shorter entry has none and counts
        // as not found.
        if (entry.length < 2)
            return false;
        version = get16(entry.bytes);
        return true;
    case kAdjust:
        // Byte 8 exists only from a length of 9 on. The single byte is widened, so the version
        // lies between 0 and 255.
        if (entry.length < 9)
            return false;
        version = entry.bytes[8];
        return true;
    }
    return false;
}

// The item's own bytes inside its entry.
bool partOf(uint32_t id, const Value& entry, Value& item)
{
    uint32_t off = 0, len = entry.length;
    switch (kindOf(id))
    {
    case kKey:
        break;
    case kGroup:
        if (entry.length < 2)
            return false;
        // Steps over the data version, which is not part of the group's data. An entry of exactly
        // 2 bytes gives an empty item, not an error.
        off = 2;
        len = entry.length - 2;
        break;
    case kFunction:
        if (entry.length < 2)
            return false;
        // Bits 22-11 are the byte offset behind the data version. For 0x42820808 they are 65, so
        // the byte at 67 of the group entry is read.
        off = 2u + ((id >> 11) & 0xFFFu);
        // Bit 29 chooses the form: set, the low 11 bits are a length in bytes; clear, the item is
        // one byte and bits 10-3 hold a mask that decode applies.
        len = (id & (1u << 29)) ? (id & 0x7FFu) : 1u;
        if (len == 0)
            return false;
        break;
    case kAdjust:
        // A field id is its own address: 0x820C0002 means 2 bytes at offset 0x20C (524) of the
        // adjust block, which must then be at least 526 bytes long.
        off = (id >> 16) & 0x3FFFu;
        len = id & 0xFFFFu;
        break;
    }
    // The bound is the entry, not the page, so an id cannot reach into the neighbouring value.
    // Offset and length come from at most 16 bits each and cannot wrap the sum.
    if (off + len > entry.length)
        return false;
    item.bytes = entry.bytes + off;
    item.length = len;
    return true;
}

bool itemVersion(const View& v, uint32_t id, uint16_t& version)
{
    // Works on a parsed view and leaves version untouched when the item is not found. The page
    // version is the caller's to check.
    Value entry;
    return container(v, id, entry) && versionIn(id, entry, version);
}

// Header, version check and locate, shared by every read.
SysetPageGet_EResult find(const uint8_t* image, uint32_t id, uint16_t expected, Value& item)
{
    // The header is parsed anew from the image instead of taken from g_view, so the _internal
    // functions work on any image the caller passes.
    View v;
    if (!header(image, v) || v.version != 1)
        return SYSETPAGEGET_PAGE_VERSION_MISMATCH;
    Value entry;
    // For a coding item a stored 0x0612 satisfies an expected 0x0600, as both majors are 6, while
    // 0x0700 does not. For an adjust field 3 satisfies only 3.
    uint16_t stored = 0;
    if (!container(v, id, entry) || !versionIn(id, entry, stored))
        return SYSETPAGEGET_INVALID_ID;
    // Keys are never checked; adjust versions compare whole, coding versions by major.
    if (kindOf(id) == kAdjust ? stored != expected : kindOf(id) != kKey && (stored >> 8) != (expected >> 8))
        return SYSETPAGEGET_ITEM_VERSION_MISMATCH;
    return partOf(id, entry, item) ? SYSETPAGEGET_OK : SYSETPAGEGET_INVALID_ID;
}

// Needs an item of at most 4 bytes, which SysetPageGet_getValue_internal checks first; a fifth
// byte would shift by 32. Bytes are joined lowest first, and an empty item gives 0.
uint32_t decode(uint32_t id, const Value& item)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < item.length; ++i)
        value |= static_cast<uint32_t>(item.bytes[i]) << (8 * i);
    if (kindOf(id) == kFunction && !(id & (1u << 29)))
    {
        const uint32_t mask = (id >> 3) & 0xFFu;
        // Moves the masked bits down to bit 0: byte 0xB4 with mask 0x30 gives 0x30, then 3. A zero
        // mask returns the whole byte and must skip this line, because __builtin_ctz(0) is
        // undefined.
        if (mask != 0)
            value = (value & mask) >> __builtin_ctz(mask);
    }
    return value;
}

// ---- process-wide reader state, under g_lock ----

pthread_rwlock_t g_lock = PTHREAD_RWLOCK_INITIALIZER;
// Only SYSETPAGEGET_OK makes a later attach skip the mapping; after any other result the attach is
// tried again in full.
int g_attachStatus = SYSETPAGEGET_UNKNOWN;
const uint8_t* g_page = nullptr;
SysetShAccObj* g_accessObject = nullptr;
// Written only by updateSteps with g_lock held for writing, so readers under the lock never see
// half a copy.
uint8_t g_copy[SYSETPAGE_SIZE];
// Change id and time stamp of the last copy. Both zero means that nothing has been copied since
// the attach began.
uint32_t g_lastChangeId = 0;
uint32_t g_lastTimeStamp = 0;
// A change id under which a writer died: its image is never copied.
bool g_suspect = false;
uint32_t g_suspectChangeId = 0;
// Describes g_copy after an update, or the caller's own image after SysetPageGet_init, which must
// then outlive the reads.
View g_view;
// For updates without the locks: the access object once attached, and the
// change id (bit 32 set when valid) under which an update has nothing to do.
std::atomic<SysetShAccObj*> g_fastObject{nullptr};
// Flag and id share one word so that they change together. Bit 32 also tells a settled change id 0
// from nothing settled.
std::atomic<uint64_t> g_settled{0};

void settle(uint32_t changeId)
{
    // Change id 7 is stored as 0x100000007.
    g_settled.store((uint64_t(1) << 32) | changeId, std::memory_order_release);
}

[[noreturn]] void fatal(unsigned line, const char* function, const char* text)
{
    SysetPage_log(SYSETPAGE_LOG_ERROR, function, "%s", text);
    doFatalError(line, "sysetpagegetsh", text);
}

// Releases g_lock from either mode. A failure ends the process, since a lock left held would block
// later callers.
void releaseReaderLock(const char* function)
{
    if (pthread_rwlock_unlock(&g_lock) != 0)
        fatal(__LINE__, function, "reader lock cannot be released");
}

SysetPageGet_EResult parse(const uint8_t* image)
{
    // Clears the old view first, so a null image leaves no pointer to the previous one.
    g_view = View();
    if (image == nullptr)
        return SYSETPAGEGET_UNKNOWN;
    View v;
    const bool fits = header(image, v);
    g_view = v;
    if (!fits)
    {
        // A table past the page has no entries anyone may read.
        g_view.tableSize = 0;
        return SYSETPAGEGET_ERROR_INIT_SYSPAGE;
    }
    // A view with another version stays in g_view, so its lookup table can still be fetched; item
    // reads check the version themselves.
    return v.version == 1 ? SYSETPAGEGET_OK : SYSETPAGEGET_PAGE_VERSION_MISMATCH;
}

// With g_lock held for writing.
SysetPageGet_EResult updateSteps()
{
    static const char kFn[] = "SysetPageGetSh_update";
    if (g_page == nullptr || g_accessObject == nullptr)
        return SYSETPAGEGET_ERROR_ATTACH_SHMEM;
    // Waits without a time-out. EOWNERDEAD also means that the lock is held, so that path must
    // reach the unlock below too.
    const int rc = SysetShAccObj_timedLockROnly(g_accessObject, -1);
    if (rc != 0 && rc != EOWNERDEAD)
        return SYSETPAGEGET_LOCK_TIMEOUT;
    // Change id, time stamp and page are read under one hold of the lock, so they belong to the
    // same write.
    const uint32_t changeId = g_accessObject->changeId;
    const uint32_t timeStamp = g_accessObject->timeStamp;
    SysetPageGet_EResult result = SYSETPAGEGET_OK;
    if (rc == EOWNERDEAD)
    {
        // The image under this change id may be torn: keep the copy we have
        // and wait for the writer's next complete write.
        if (!g_suspect || g_suspectChangeId != changeId)
        {
            SysetPage_log(SYSETPAGE_LOG_WARNING, kFn,
                          "page writer died while writing change %u, keeping the copy of change %u", changeId,
                          g_lastChangeId);
            // Reported once per change id; further updates under the same id return OK and keep
            // the old copy.
            result = SYSETPAGEGET_LOCK_TIMEOUT;
        }
        // Remembered because a later lock may succeed normally while the change id is still that
        // of the broken write.
        g_suspect = true;
        g_suspectChangeId = changeId;
        settle(changeId);
    }
    else
    {
        // A new access object has change id 0, which is not greater than the initial 0; without
        // this test the first page would not be copied.
        const bool first = g_lastChangeId == 0 && g_lastTimeStamp == 0;
        const bool suspect = g_suspect && changeId == g_suspectChangeId;
        if (!suspect && (changeId > g_lastChangeId || first))
        {
            g_lastChangeId = changeId;
            g_lastTimeStamp = timeStamp;
            std::memcpy(g_copy, g_page, kPage);
            const SysetPageGet_EResult parsed = parse(g_copy);
            result = parsed == SYSETPAGEGET_OK ? SYSETPAGEGET_OK : SYSETPAGEGET_ERROR_INIT_SYSPAGE;
        }
        // Not settled while id and time stamp are both 0, because the next update would still
        // count as the first and has to reach the copy.
        if (!suspect && changeId == g_lastChangeId && !(g_lastChangeId == 0 && g_lastTimeStamp == 0))
            settle(changeId);
    }
    if (SysetShAccObj_unlock(g_accessObject) != 0)
        fatal(__LINE__, kFn, "RW lock counter is broken, each client is affected!");
    return result;
}

void unmapPage()
{
    if (g_page != nullptr)
    {
        // The cast only fits the unmap function's parameter; the mapping itself is read-only.
        SYSETPAGE_UNMAP_SHARED_MEMORY(const_cast<uint8_t*>(g_page), kPage);
        g_page = nullptr;
    }
}

SysetPageGet_EResult attachPage(const char* pagePath)
{
    static const char kFn[] = "SysetPageGetSh_attachShMemImternal";
    // Drops the mapping left by an earlier attach before anything can fail, so g_page is either
    // null or the newly mapped page.
    unmapPage();
    if (pagePath == nullptr || pagePath[0] == '\0')
        return SYSETPAGEGET_UNKNOWN;
    const int fd = SYSETPAGE_OPEN_SHARED_MEMORY_RONLY(pagePath);
    if (fd == -1)
        return SYSETPAGEGET_ERROR_ATTACH_SHMEM;
    // A short page would fault on the first copy.
    struct stat st;
    const void* p = nullptr;
    if (::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(kPage))
        p = SYSETPAGE_MAP_SHARED_MEMORY_RONLY(fd, kPage);
    else
        SysetPage_log(SYSETPAGE_LOG_ERROR, kFn, "page '%s' is shorter than %u bytes", pagePath, kPage);
    // The mapping outlives its descriptor, so a failed close is only logged.
    if (!SYSETPAGE_CLOSE_SHARED_MEMORY(fd))
        SysetPage_log(SYSETPAGE_LOG_WARNING, kFn, "Error while try close shared memory.");
    if (p == nullptr)
        return SYSETPAGEGET_ERROR_ATTACH_SHMEM;
    g_page = static_cast<const uint8_t*>(p);
    return SYSETPAGEGET_OK;
}

// Runs an unlocked read under the reader lock for reading.
template <class F> SysetPageGet_EResult locked(const char* function, F read)
{
    // The callable runs entirely under the lock, and a return inside it ends just the callable, so
    // the release is always reached.
    if (pthread_rwlock_rdlock(&g_lock) != 0)
        return SYSETPAGEGET_UNKNOWN;
    const SysetPageGet_EResult r = read();
    releaseReaderLock(function);
    return r;
}

} // namespace

extern "C"
{

    const char* SysetPageGet_resultName(int result)
    {
        // Indexed by the result code, so the order must follow SysetPageGet_EResult; a new code
        // needs a name here and a higher bound below.
        static const char* const kNames[] = {"OK",
                                             "INVALID_ID",
                                             "NOT_VALUE",
                                             "PAGE_VERSION_MISMATCH",
                                             "ITEM_VERSION_MISMATCH",
                                             "ERROR_ATTACH_SHMEM",
                                             "ERROR_ATTACH_SHACC",
                                             "LOCK_TIMEOUT",
                                             "ERROR_INIT_SYSPAGE",
                                             "INVALID_SIZE",
                                             "INCONVERTIBLE",
                                             "UNKNOWN"};
        return result >= 0 && result <= 11 ? kNames[result] : "UNKNOWN";
    }

    SysetPageGet_EResult SysetPageGetSh_attach(const char* pagePath, const char* lockPath)
    {
        if (pthread_rwlock_wrlock(&g_lock) != 0)
            return SYSETPAGEGET_UNKNOWN;
        if (g_attachStatus == SYSETPAGEGET_OK)
        {
            // Already attached: the two paths are ignored and the call acts as an update whose
            // result is not passed on.
            updateSteps();
            releaseReaderLock("SysetPageGetSh_attach");
            return SYSETPAGEGET_OK;
        }
        // updateSteps may have settled a change id in an attach that then failed; clearing it
        // keeps that id from vouching for the page mapped next.
        g_settled.store(0, std::memory_order_release);
        SysetPageGet_EResult result = attachPage(pagePath);
        if (result == SYSETPAGEGET_OK)
        {
            SysetShAccObj* obj = nullptr;
            // An access object attached by an earlier failed attempt is kept and used again; only
            // SysetShAcc_resetAttachStatus drops it.
            if (g_accessObject == nullptr && SysetShAccObj_attach(lockPath, &obj) == 0)
                g_accessObject = obj;
            if (g_accessObject == nullptr)
                result = SYSETPAGEGET_ERROR_ATTACH_SHACC;
        }
        if (result == SYSETPAGEGET_OK)
        {
            // Makes updateSteps copy whatever the change id is. If the previous page had reached 9
            // and this one stands at 3, the comparison alone would keep the old copy.
            g_lastChangeId = 0;
            g_lastTimeStamp = 0;
            g_suspect = false;
            result = updateSteps();
        }
        g_attachStatus = result;
        // Published last and only on success, so updates do not take the lock-free path until a
        // valid copy exists.
        if (result == SYSETPAGEGET_OK)
            g_fastObject.store(g_accessObject, std::memory_order_release);
        releaseReaderLock("SysetPageGetSh_attach");
        return result;
    }

    SysetPageGet_EResult SysetPageGetSh_update(void)
    {
        // An unmoved change id needs no lock: an update that saw it before a
        // writer raised it is one that ran just before that writer.
        SysetShAccObj* obj = g_fastObject.load(std::memory_order_acquire);
        const uint64_t settled = g_settled.load(std::memory_order_acquire);
        if (obj != nullptr && (settled >> 32) != 0 &&
            __atomic_load_n(&obj->changeId, __ATOMIC_ACQUIRE) == static_cast<uint32_t>(settled))
            return SYSETPAGEGET_OK;
        // Taken for writing, because updateSteps replaces g_copy and g_view, which readers use
        // under the same lock.
        if (pthread_rwlock_wrlock(&g_lock) != 0)
            return SYSETPAGEGET_ERROR_ATTACH_SHMEM;
        const SysetPageGet_EResult r = updateSteps();
        releaseReaderLock("SysetPageGetSh_update");
        return r;
    }

    SysetPageGet_EResult SysetPageGetSh_getValue(uint32_t id, uint16_t version, uint32_t* value)
    {
        return locked("SysetPageGetSh_getValue", [&] { return SysetPageGet_getValue(id, version, value); });
    }

    SysetPageGet_EResult SysetPageGetSh_getBuffer(uint32_t id, uint16_t version, uint8_t* destination, uint32_t size,
                                                  uint32_t* length)
    {
        return locked("SysetPageGetSh_getBuffer",
                      [&] { return SysetPageGet_getBuffer(id, version, destination, size, length); });
    }

    SysetPageGet_EResult SysetPageGetSh_getDataVersion(uint32_t id, uint16_t* version)
    {
        return locked("SysetPageGetSh_getDataVersion", [&] { return SysetPageGet_getDataVersion(id, version); });
    }

    SysetPageGet_EResult SysetPageGetSh_getLookupTable(uint16_t* size, const uint8_t** table)
    {
        return locked("SysetPageGetSh_getLookupTable", [&] { return SysetPageGet_getLookupTable(size, table); });
    }

    SysetPageGet_EResult SysetPageGetSh_getChangeAttr(uint32_t attr[2])
    {
        if (attr == nullptr)
            return SYSETPAGEGET_UNKNOWN;
        // Reads the live access object, not the values of the last copy, so attr can be newer than
        // the items read. Holding g_lock keeps an attach or a reset from replacing the object
        // meanwhile.
        return locked("SysetPageGetSh_getChangeAttr",
                      [&]
                      {
                          if (g_page == nullptr || g_accessObject == nullptr)
                              return SYSETPAGEGET_ERROR_ATTACH_SHACC;
                          const int rc = SysetShAccObj_timedLockROnly(g_accessObject, -1);
                          if (rc != 0 && rc != EOWNERDEAD)
                              return SYSETPAGEGET_LOCK_TIMEOUT;
                          attr[0] = g_accessObject->changeId;
                          attr[1] = g_accessObject->timeStamp;
                          if (SysetShAccObj_unlock(g_accessObject) != 0)
                              fatal(__LINE__, "SysetPageGetSh_getChangeAttr",
                                    "RW lock counter is broken, each client is affected!");
                          return SYSETPAGEGET_OK;
                      });
    }

    SysetPageGet_EResult SysetPageGetSh_getMappedCbBuffer(uint32_t id, uint16_t version, uint8_t* destination,
                                                          uint32_t size, uint32_t* length)
    {
        // The weak symbol is null when no library defines it, so it has to be tested before the
        // call.
        if (SysetPageGet_getMappedCbBuffer == nullptr)
            return SYSETPAGEGET_UNKNOWN;
        return locked("SysetPageGetSh_getMappedCbBuffer",
                      [&] { return SysetPageGet_getMappedCbBuffer(id, version, destination, size, length); });
    }

    SysetPageGet_EResult SysetPageGetSh_getMappedCbValue(uint32_t id, uint16_t version, uint32_t* value)
    {
        if (SysetPageGet_getMappedCbValue == nullptr)
            return SYSETPAGEGET_UNKNOWN;
        return locked("SysetPageGetSh_getMappedCbValue",
                      [&] { return SysetPageGet_getMappedCbValue(id, version, value); });
    }

    void SysetShAcc_resetAttachStatus(void)
    {
        if (pthread_rwlock_wrlock(&g_lock) != 0)
            return;
        SysetPage_log(SYSETPAGE_LOG_DEBUG, "SysetShAcc_resetAttachStatus",
                      "Reset attach status from '%i' to unknown ('%i')", g_attachStatus,
                      static_cast<int>(SYSETPAGEGET_UNKNOWN));
        // Reads continue on the old copy until the next attach; a locked update in between returns
        // ERROR_ATTACH_SHMEM, since the access object is gone.
        g_attachStatus = SYSETPAGEGET_UNKNOWN;
        // The next attach takes the lock of the page it maps; the old one
        // stays mapped for an update that read it without the lock.
        g_fastObject.store(nullptr, std::memory_order_release);
        g_settled.store(0, std::memory_order_release);
        g_accessObject = nullptr;
        releaseReaderLock("SysetShAcc_resetAttachStatus");
    }

    SysetPageGet_EResult SysetPageGet_init(const uint8_t* image)
    {
        // Keeps a pointer to the image and takes no lock, so it must not run alongside other users
        // of g_view.
        return parse(image);
    }

    SysetPageGet_EResult SysetPageGet_getValue(uint32_t id, uint16_t version, uint32_t* value)
    {
        return SysetPageGet_getValue_internal(g_view.image, id, version, value);
    }

    SysetPageGet_EResult SysetPageGet_getBuffer(uint32_t id, uint16_t version, uint8_t* destination, uint32_t size,
                                                uint32_t* length)
    {
        // A destination is required even with size 0, so a caller asking just for the length has
        // to pass a valid pointer.
        if (destination == nullptr || length == nullptr)
            return SYSETPAGEGET_UNKNOWN;
        if (g_view.image == nullptr)
            return SYSETPAGEGET_UNKNOWN;
        const uint8_t* bytes = nullptr;
        uint32_t n = 0;
        const SysetPageGet_EResult r = SysetPageGet_getBuffer_internal(g_view.image, id, version, &bytes, &n);
        if (r != SYSETPAGEGET_OK)
            return r;
        *length = n;
        // The length is already stored at this point, so a caller that gets INVALID_SIZE knows how
        // large a buffer to bring. Nothing is copied in part.
        if (n > size)
            return SYSETPAGEGET_INVALID_SIZE;
        std::memcpy(destination, bytes, n);
        return SYSETPAGEGET_OK;
    }

    SysetPageGet_EResult SysetPageGet_getDataVersion(uint32_t id, uint16_t* version)
    {
        if (version == nullptr)
            return SYSETPAGEGET_UNKNOWN;
        if (g_view.image == nullptr || g_view.version != 1)
            return SYSETPAGEGET_PAGE_VERSION_MISMATCH;
        return itemVersion(g_view, id, *version) ? SYSETPAGEGET_OK : SYSETPAGEGET_INVALID_ID;
    }

    SysetPageGet_EResult SysetPageGet_getLookupTable(uint16_t* size, const uint8_t** table)
    {
        // An empty table counts as an error. This also covers a table running past the page, whose
        // size parse sets to 0.
        if (size == nullptr || table == nullptr || g_view.table == nullptr || g_view.tableSize == 0)
            return SYSETPAGEGET_UNKNOWN;
        *size = g_view.tableSize;
        *table = g_view.table;
        return SYSETPAGEGET_OK;
    }

    SysetPageGet_EResult SysetPageGet_getValue_internal(const uint8_t* image, uint32_t id, uint16_t version,
                                                        uint32_t* value)
    {
        if (image == nullptr || value == nullptr)
            return SYSETPAGEGET_UNKNOWN;
        Value item;
        const SysetPageGet_EResult r = find(image, id, version, item);
        if (r != SYSETPAGEGET_OK)
            return r;
        // Lengths 0 to 4 pass; longer items have to be read with a buffer function.
        if (item.length > 4)
            return SYSETPAGEGET_NOT_VALUE;
        *value = decode(id, item);
        return SYSETPAGEGET_OK;
    }

    SysetPageGet_EResult SysetPageGet_getBuffer_internal(const uint8_t* image, uint32_t id, uint16_t version,
                                                         const uint8_t** value, uint32_t* length)
    {
        if (image == nullptr || value == nullptr || length == nullptr)
            return SYSETPAGEGET_UNKNOWN;
        // The result points into the caller's image and is not copied; both outputs stay untouched
        // on failure.
        Value item;
        const SysetPageGet_EResult r = find(image, id, version, item);
        if (r != SYSETPAGEGET_OK)
            return r;
        *value = item.bytes;
        *length = item.length;
        return SYSETPAGEGET_OK;
    }

} // extern "C"
