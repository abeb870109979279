/*
 * Keeps the registry of trace scope definitions and changes their level, media and auxiliary
 * values by index, by name prefix, or from stored settings. One recursive mutex guards the
 * registry, the silent flag and a name-sorted list that is built on demand for prefix lookups, so
 * locked methods can call each other. Definitions enter through add and leave through remove; the
 * manager points to them without owning them. Silence is a mask laid over the definitions,
 * separate from their configured levels. Binary settings come either as plain values in registry
 * order or as address entries matched to loaded objects, while text settings are applied line by
 * line through the prefix lookup.
 */
#include <tapclient/ZyTraceScopeManager.hpp>

#include <tapclient/ZyTraceHelper.hpp>

#include <cstdlib>
#include <cstring>

CZyTraceScopeManager* CZyTraceScopeManager::spInstance = nullptr;
CZyTraceScopeDef* CZyTraceScopeManager::sDummyScopeDef = nullptr;
const CZyVersion CZyTraceScopeManager::sTextFormatVersion(1, 1, 0);

CZyTraceScopeManager::CZyTraceScopeManager()
    : mDefs(100), mSettingsStored(0), mSilent(1), mChangeHandler(nullptr), mSortedList(nullptr)
{
}

CZyTraceScopeManager::~CZyTraceScopeManager()
{
    // Frees the cached list alone; the definitions that mDefs points to are not deleted here.
    delete mSortedList;
}

CZyTraceScopeManager* CZyTraceScopeManager::getInstance()
{
    if (spInstance == nullptr)
    {
        // The dummy is made before the manager, so getScopeDef has a fallback to return from the
        // start. deleteInstance leaves the dummy alive, and a later getInstance reuses it.
        if (sDummyScopeDef == nullptr)
        {
            static CZyTraceScopeDef::SDummyTag tag;
            sDummyScopeDef = new CZyTraceScopeDef(tag, "CZyTraceScopeManager_sDummy");
        }
        spInstance = new CZyTraceScopeManager();
    }
    return spInstance;
}

void CZyTraceScopeManager::deleteInstance()
{
    delete spInstance;
    spInstance = nullptr;
}

// Returns the position of the new definition: the first one gets 0, the third gets 2. The dummy is
// turned away with 0 as well, so a result of 0 does not by itself tell the two cases apart. The
// sorted list is left alone here, because the higher count makes configureByName rebuild it.
unsigned short CZyTraceScopeManager::add(CZyTraceScopeDef& def)
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (&def == sDummyScopeDef)
    {
        return 0;
    }
    mDefs.push_back(&def);
    // Decided under the lock that silences: a definition made while another
    // thread turns the manager silent is not left enabled. Before the helper
    // exists it stays silent until the manager next turns active.
    if (CZyTraceHelper::spThis.load() != nullptr && mSilent == 0)
    {
        def.setEnableMask(255);
    }
    return static_cast<unsigned short>(mDefs.size() - 1);
}

void CZyTraceScopeManager::remove(CZyTraceScopeDef& def)
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mDefs.remove(&def);
    // A removal followed by an addition keeps the count: a cached list could
    // then still point at the destroyed definition.
    dropSortedList();
}

// Takes the lock itself, since loadTextPersistence calls it without holding it; from remove the
// recursive mutex is simply entered a second time.
void CZyTraceScopeManager::dropSortedList()
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    delete mSortedList;
    mSortedList = nullptr;
}

unsigned CZyTraceScopeManager::getNumberOfScopes() const
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return static_cast<unsigned>(mDefs.size());
}

// An index past the end yields the dummy, which lets setFilter and setMedia write through the
// result without checking it. The lock covers the lookup, not the later use of the returned
// pointer.
CZyTraceScopeDef* CZyTraceScopeManager::getScopeDef(unsigned index) const
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (index < mDefs.size())
    {
        return mDefs[index];
    }
    return sDummyScopeDef;
}

// Unlike setFilter, an index out of range is reported with false and nothing is written, and
// changed is not called.
bool CZyTraceScopeManager::configureScope(unsigned index, unsigned char level, unsigned char media)
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (index >= mDefs.size())
    {
        return false;
    }
    CZyTraceScopeDef* def = mDefs[index];
    def->setMedia(media);
    def->setLevel(level);
    return true;
}

bool CZyTraceScopeManager::configureScope(unsigned index, unsigned char level, unsigned char media,
                                          unsigned char auxiliary)
{
    // Held across both steps so that the index checked by the inner call is still valid for
    // mDefs[index]. This is one of the places that need the mutex to be recursive.
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (!configureScope(index, level, media))
    {
        return false;
    }
    mDefs[index]->setAuxiliary(auxiliary);
    return true;
}

// Runs the handler first and then marks the settings as not stored, so the handler still sees the
// former state of mSettingsStored. setFilter and setMedia end here; the configure methods do not.
void CZyTraceScopeManager::changed()
{
    if (mChangeHandler != nullptr)
    {
        mChangeHandler();
    }
    mSettingsStored = 0;
}

void CZyTraceScopeManager::setFilter(unsigned index, unsigned char level)
{
    getScopeDef(index)->setLevel(level);
    changed();
}

// Both ends are included: first 2 and last 4 set scopes 2, 3 and 4. Indices beyond the registry
// fall on the dummy, and a first above last sets nothing but still reports a change.
void CZyTraceScopeManager::setFilter(unsigned first, unsigned last, unsigned char level)
{
    // 64-bit counter: a last index of 0xFFFFFFFF ends instead of wrapping.
    for (unsigned long long i = first; i <= last; ++i)
    {
        getScopeDef(static_cast<unsigned>(i))->setLevel(level);
    }
    changed();
}

void CZyTraceScopeManager::setMedia(unsigned first, unsigned last, unsigned char media)
{
    // Uses the same 64-bit counter as the range form of setFilter, for the same reason.
    for (unsigned long long i = first; i <= last; ++i)
    {
        getScopeDef(static_cast<unsigned>(i))->setMedia(media);
    }
    changed();
}

void CZyTraceScopeManager::setSilent(bool silent)
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    const unsigned char value = silent ? 1 : 0;
    // An unchanged state returns before any mask is written. As the manager starts silent, a first
    // call with true therefore does nothing, and definitions get their masks from applySilent only
    // on a real switch.
    if (value == mSilent)
    {
        return;
    }
    mSilent = value;
    applySilent();
}

// Expects the caller to hold the lock, as setSilent does. Only the enable mask is written, 0 or
// 255, so levels and media set during silence are in place when the manager turns active.
void CZyTraceScopeManager::applySilent()
{
    const unsigned char mask = mSilent ? 0 : 255;
    for (std::size_t i = 0; i < mDefs.size(); ++i)
    {
        mDefs[i]->setEnableMask(mask);
    }
}

void CZyTraceScopeManager::resetScopeSentFlags()
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    for (std::size_t i = 0; i < mDefs.size(); ++i)
    {
        mDefs[i]->clearSent();
    }
}

bool CZyTraceScopeManager::configureScopesByName(const char* pattern, unsigned char level, unsigned char media)
{
    return configureByName(pattern, level, media, false, 0);
}

bool CZyTraceScopeManager::configureScopesByName(const char* pattern, unsigned char level, unsigned char media,
                                                 unsigned char auxiliary)
{
    return configureByName(pattern, level, media, true, auxiliary);
}

// Common path of both configureScopesByName forms. withAux separates "no auxiliary given" from an
// auxiliary of 0, so the shorter form leaves the existing value untouched. The result is false
// when nothing is registered or no name starts with the pattern. The lock is held to the end,
// which keeps definitions in the sorted list from being removed while they are written.
bool CZyTraceScopeManager::configureByName(const char* pattern, unsigned char level, unsigned char media, bool withAux,
                                           unsigned char auxiliary)
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (mDefs.empty())
    {
        return false;
    }
    auto apply = [&](CZyTraceScopeDef* def)
    {
        def->setMedia(media);
        def->setLevel(level);
        if (withAux)
        {
            def->setAuxiliary(auxiliary);
        }
    };
    // Only the first character is tested for the wildcard, so "*abc" selects every scope just as
    // "*" does. A null or empty pattern does the same, and this path needs no sorted list.
    if (pattern == nullptr || pattern[0] == '\0' || pattern[0] == '*')
    {
        for (std::size_t i = 0; i < mDefs.size(); ++i)
        {
            apply(mDefs[i]);
        }
        return true;
    }
    // The count comparison notices additions: a list made for 10 definitions is rebuilt once there
    // are 11. It cannot notice a removal followed by an addition, which is why remove drops the
    // list itself.
    if (mSortedList == nullptr || static_cast<std::size_t>(mSortedList->getCount()) != mDefs.size())
    {
        delete mSortedList;
        mSortedList = new CZySortedScopeDefList(mDefs);
    }
    int pos = mSortedList->findScopeStartingWith(pattern);
    if (pos >= mSortedList->getCount())
    {
        return false;
    }
    // All names with a common prefix are neighbours in the sorted list, so the walk from the first
    // match can stop at the first name that differs. startsWith also ends it at the end of the
    // list.
    for (; mSortedList->startsWith(pos, pattern); ++pos)
    {
        apply(mSortedList->getEntry(pos).def);
    }
    return true;
}

// ---------------------------------------------------------------------------

CZySortedScopeDefList::CZySortedScopeDefList(const TZyPtrVector<CZyTraceScopeDef>& defs)
    : mEntries(nullptr), mCount(static_cast<int>(defs.size())), mNames(nullptr)
{
    std::size_t total = 0;
    for (int i = 0; i < mCount; ++i)
    {
        // One extra byte per name for its terminator: names of 2 and 3 characters need 3 + 4 = 7
        // bytes.
        total += defs[static_cast<std::size_t>(i)]->getScopeNameLength() + 1;
    }
    mEntries = new SZySortedListEntry[mCount > 0 ? mCount : 1];
    mNames = new char[total > 0 ? total : 1];
    char* p = mNames;
    for (int i = 0; i < mCount; ++i)
    {
        CZyTraceScopeDef* def = defs[static_cast<std::size_t>(i)];
        const unsigned len = def->getScopeNameLength();
        // A definition without a name is entered as an empty string, so strcmp and strlen never
        // meet a null pointer.
        if (def->mScopeName == nullptr)
        {
            p[0] = '\0';
        }
        else
        {
            def->getScopeName(p, len + 1);
        }
        mEntries[i].name = p;
        mEntries[i].def = def;
        // Advances by the same length plus one that was summed above; the two must stay in step or
        // the names would run past the block.
        p += len + 1;
    }
    // The sort bounds are inclusive, so the last index is mCount - 1. Lists of zero or one entry
    // are already in order.
    if (mCount > 1)
    {
        quicksort(mEntries, 0, mCount - 1,
                  [](const SZySortedListEntry& a, const SZySortedListEntry& b) { return strcmp(a.name, b.name); });
    }
}

CZySortedScopeDefList::~CZySortedScopeDefList()
{
    delete[] mEntries;
    delete[] mNames;
}

// Orders a name against a prefix: 0 means the name starts with it. For the prefix "abc", "abcd"
// gives 0, "abd" gives 1, and "ab" gives -1 because it is equal as far as it goes but too short.
// That agrees with the strcmp order of the list, which the binary search depends on.
int CZySortedScopeDefList::comparePrefix(const char* name, const char* prefix)
{
    const std::size_t le = strlen(name);
    const std::size_t lp = strlen(prefix);
    const int c = strncmp(name, prefix, le < lp ? le : lp);
    if (c < 0 || (c == 0 && le < lp))
    {
        return -1;
    }
    return c == 0 ? 0 : 1;
}

// Binary search for the first entry that does not sort before the prefix. With "a", "ba", "bb",
// "c" and the prefix "b", it probes "bb", then "ba", then "a", and ends with base 1. Equal entries
// shrink the range from the right, so the first of several matches is found. Without a match the
// result is mCount.
int CZySortedScopeDefList::findScopeStartingWith(const char* prefix) const
{
    int base = 0;
    int n = mCount;
    while (n > 0)
    {
        const int half = n / 2;
        if (comparePrefix(mEntries[base + half].name, prefix) < 0)
        {
            base += half + 1;
            n -= half + 1;
        }
        else
        {
            n = half;
        }
    }
    return startsWith(base, prefix) ? base : mCount;
}

bool CZySortedScopeDefList::startsWith(int position, const char* prefix) const
{
    // The range test comes first, so callers may pass a position equal to mCount, as the search
    // does when all names sort before the prefix.
    return position >= 0 && position < mCount && comparePrefix(mEntries[position].name, prefix) == 0;
}

// --- stored settings ---------------------------------------------------------

#include <tapclient/ZyTracePersistence.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyFileHandle.hpp>
#include <corekit/ZyFileOperations.hpp>
#include <corekit/ZyPath.hpp>
#include <corekit/ZySyslog.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <link.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

CZyTraceScopeDef
    gsTraceServerScopeDef_imp_sys_tracesrv_CZyTraceScopeManager_persistence("imp_sys_tracesrv_CZyTraceScopeManager",
                                                                            "persistence");

namespace
{
CZyTraceScope persistenceScope()
{
    return CZyTraceScope(gsTraceServerScopeDef_imp_sys_tracesrv_CZyTraceScopeManager_persistence);
}

// Reasons for refusing binary settings, turned into text by codeText. While parsing, the loader
// uses -1 for "no error so far", so these values must stay non-negative.
enum
{
    CODE_EMPTY = 0,
    CODE_INVALID = 1,
    CODE_BUILD_TIME = 3,
    CODE_LIBRARIES = 4,
    CODE_TRUNCATED = 6
};

struct SLoadedObject
{
    std::uintptr_t base;
    std::string path;
    // Readable load segments [first, second).
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> readable;
};

// Callback for dl_iterate_phdr, called once for each loaded object. It returns 0 because any other
// value would end the iteration early.
int collectObject(struct dl_phdr_info* info, size_t, void* data)
{
    std::vector<SLoadedObject>* table = static_cast<std::vector<SLoadedObject>*>(data);
    SLoadedObject object;
    object.base = static_cast<std::uintptr_t>(info->dlpi_addr);
    object.path = info->dlpi_name != nullptr ? info->dlpi_name : "";
    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_R) != 0)
        {
            // Segment addresses are relative to the load address: a base of 0x1000000, p_vaddr
            // 0x2000 and p_memsz 0x500 give the range 0x1002000 up to, but not including,
            // 0x1002500.
            const std::uintptr_t start = object.base + ph.p_vaddr;
            object.readable.emplace_back(start, start + ph.p_memsz);
        }
    }
    table->push_back(object);
    return 0;
}

// Reads a pointer only from inside a readable segment of its object (mapped
// as a whole), so that an address from a file can never fault. The word may
// lie between two variables: it is copied byte by byte, outside the address
// checks, and what it holds is used only when it is a known definition.
__attribute__((no_sanitize_address)) bool readPointer(const SLoadedObject& object, std::uintptr_t address,
                                                      std::uintptr_t& out)
{
    for (const auto& range : object.readable)
    {
        // The upper bound is tested before the subtraction, so the difference cannot wrap. With
        // 8-byte pointers and a segment ending at 0x1010, address 0x1008 passes with exactly 8
        // bytes left, and 0x1010 fails with none. When no segment fits, out keeps its value and
        // the result is false.
        if (address >= range.first && address <= range.second && range.second - address >= sizeof(std::uintptr_t) &&
            address % alignof(std::uintptr_t) == 0)
        {
            // Volatile keeps the compiler from turning the loop into a memcpy call, whose own
            // address checks the attribute on this function would not switch off.
            const volatile unsigned char* from = reinterpret_cast<const volatile unsigned char*>(address);
            unsigned char bytes[sizeof out];
            for (std::size_t i = 0; i < sizeof out; ++i)
            {
                bytes[i] = from[i];
            }
            memcpy(&out, bytes, sizeof out);
            return true;
        }
    }
    return false;
}

// Every text takes the name and then the expected count, in that order, so the caller can pass the
// same arguments for any code. A new text must keep to this.
const char* codeText(int code)
{
    switch (code)
    {
    case CODE_EMPTY:
        return "Binary persistence for '%s' is empty. Expected %d scopes.";
    case CODE_BUILD_TIME:
        return "Binary persistence for '%s' does not fit to executable built time. Expected %d scopes.";
    case CODE_LIBRARIES:
        return "Binary persistence for '%s' cannot be loaded due to shared library evaluation problems. Expected %d "
               "scopes.";
    case CODE_TRUNCATED:
        return "Binary persistence for '%s' is truncated. Expected %d scopes.";
    default:
        return "Binary persistence for '%s' has invalid format. Expected %d scopes.";
    }
}

bool readExact(const CZyByteStream& s, void* out, unsigned n)
{
    return s.read(out, n) == n;
}
} // namespace

// Writes one byte for silence and then level, media and auxiliary for each definition in registry
// order; 20 scopes give 61 bytes. No names are included, so the data fits only a registry with the
// same definitions in the same order. The lock ends before the storage is called, so slow storage
// does not hold up other users of the registry.
bool CZyTraceScopeManager::storeBinaryPeristence(IZyTracePersistence& storage, const char* name)
{
    CZyByteStream data;
    {
        std::lock_guard<std::recursive_mutex> guard(mLock);
        data.reserve(static_cast<unsigned>(3 * mDefs.size() + 1));
        const tZyUInt8 silent = mSilent;
        data.write(&silent, 1);
        for (std::size_t i = 0; i < mDefs.size(); ++i)
        {
            const tZyUInt8 bytes[3] = {mDefs[i]->getLevel(), mDefs[i]->getMedia(), mDefs[i]->getAuxiliary()};
            data.write(bytes, 3);
        }
    }
    storage.store(name, data);
    mSettingsStored = 1;
    return true;
}

// The length decides first: exactly 3 * n + 1 bytes are read as the plain format of
// storeBinaryPeristence, so 20 scopes expect 61 bytes. Other non-empty data must begin with the
// byte 0xDF and carry address entries. Each refusal ends in the common report at the bottom and
// returns false, with mSettingsStored left at 0.
bool CZyTraceScopeManager::loadBinaryPersistence(IZyTracePersistence& storage, const char* name)
{
    const unsigned n = getNumberOfScopes();
    CZyByteStream data;
    storage.load(name, data);
    mSettingsStored = 0;
    int code = CODE_INVALID;
    const unsigned length = data.getLength();
    if (length == 3 * n + 1)
    {
        tZyUInt8 silent = 0;
        data.read(&silent, 1);
        // The silent byte must be 0 or 1; any other value refuses the data before a scope has been
        // touched.
        if (silent <= 1)
        {
            setSilent(silent != 0);
            for (unsigned i = 0; i < n; ++i)
            {
                tZyUInt8 b[3] = {0, 0, 0};
                data.read(b, 3);
                configureScope(i, b[0], b[1], b[2]);
            }
            mSettingsStored = 1;
            return true;
        }
        code = CODE_INVALID;
    }
    else if (length == 0)
    {
        code = CODE_EMPTY;
    }
    else if (data.getData()[0] == 0xDF)
    {
        data.readSkip(1);
        code = -1;
        tZyUInt8 silent = 0;
        tZyUInt32 format = 0;
        // The result needs no check of its own: if this byte is missing, the four bytes read next
        // are missing too and the data is reported as truncated.
        readExact(data, &silent, 1);
        if (!readExact(data, &format, 4))
        {
            code = CODE_TRUNCATED;
        }
        else if (format != ___CZyTraceScopeManagerCompileTimeMagic)
        {
            code = CODE_BUILD_TIME;
        }
        std::vector<SLoadedObject> table;
        // The object table is gathered only while there is no error. An empty table is refused
        // because the code below uses table[0] and table.size() - 1.
        if (code < 0 && (dl_iterate_phdr(collectObject, &table) != 0 || table.empty()))
        {
            code = CODE_LIBRARIES;
        }
        if (code < 0)
        {
            CZyTraceScope scope = persistenceScope();
            if (scope.getScopeDef()->isFlagSet(ZyTraceLevel::EXIT))
            {
                scope.sendFormattedMessage("Having loaded %d shared object(s):", static_cast<int>(table.size() - 1));
                // Starts at 1 because the first object is the program itself; the count logged
                // before leaves it out in the same way.
                for (std::size_t i = 1; i < table.size() && scope.getScopeDef()->isFlagSet(ZyTraceLevel::MESSAGE); ++i)
                {
                    scope.sendFormattedMessage("Loaded shared object '%s' at address %llu", table[i].path.c_str(),
                                               static_cast<unsigned long long>(table[i].base));
                }
            }
            // Every address an entry leads to must be one of the known
            // definitions before anything is done with it.
            std::vector<std::uintptr_t> defs;
            defs.reserve(n);
            for (unsigned i = 0; i < n; ++i)
            {
                defs.push_back(reinterpret_cast<std::uintptr_t>(getScopeDef(i)));
            }
            // Sorted once for two uses: the binary search that checks each entry and the merge
            // that applies them.
            if (defs.size() > 1)
            {
                quicksort(defs, 0, static_cast<int>(defs.size()) - 1, TZyLess());
            }
            // The first group belongs to the program: its entries are
            // relative to the program's load address.
            const SLoadedObject* object = &table[0];
            // False while the current group belongs to a library that is not loaded. Its entries
            // are still read, because the next group can only be found behind them.
            bool keep = true;
            unsigned total = 0;
            std::vector<SZyScopeEntry> entries;
            for (;;)
            {
                tZyUInt32 count = 0;
                if (!readExact(data, &count, 4))
                {
                    code = CODE_TRUNCATED;
                    break;
                }
                // Includes entries of libraries that are not loaded; the sum serves only the final
                // log line.
                total += count;
                // Bounded by the bytes present, never by the count alone.
                if (data.getReadableBytes() / 8u < count)
                {
                    code = CODE_TRUNCATED;
                    break;
                }
                for (tZyUInt32 i = 0; i < count; ++i)
                {
                    SZyScopeEntry e;
                    data >> e;
                    if (!keep)
                    {
                        continue;
                    }
                    std::uintptr_t real = object->base + e.address;
                    // An indirect entry gives the place of a pointer to the definition instead of
                    // the definition. If that place is not readable, real becomes 0 and the entry
                    // is refused by the next test.
                    if (e.indirect != 0)
                    {
                        std::uintptr_t target = 0;
                        real = readPointer(*object, real, target) ? target : 0;
                    }
                    // An entry of a loaded object that names no definition:
                    // the offsets are damaged, the file is not used.
                    if (real == 0 || !std::binary_search(defs.begin(), defs.end(), real))
                    {
                        scope.sendFormattedError("Binary persistence for '%s': entry at offset %u names no scope",
                                                 name != nullptr ? name : "", static_cast<unsigned>(e.address));
                        code = CODE_INVALID;
                        break;
                    }
                    e.real = real;
                    entries.push_back(e);
                }
                // The break in the entry loop leaves only that loop; this test carries the error
                // out of the group loop.
                if (code >= 0)
                {
                    break;
                }
                tZyUInt8 marker = 0;
                // Data ending right after a group is the regular end: code is still -1, and the
                // entries gathered so far are applied.
                if (data.read(&marker, 1) != 1)
                {
                    break;
                }
                if (marker != 0xFF)
                {
                    code = CODE_INVALID;
                    break;
                }
                tZyUInt32 nameLength = 0;
                if (!readExact(data, &nameLength, 4))
                {
                    code = CODE_TRUNCATED;
                    break;
                }
                // 255 characters plus the terminator just fill libName, so the limit must change
                // together with the array.
                if (nameLength > 255)
                {
                    code = CODE_INVALID;
                    break;
                }
                char libName[256];
                tZyUInt32 ignored = 0;
                // The four bytes after the name are not used but must be consumed, or the next
                // entry count would be read from the wrong place.
                if (!readExact(data, libName, nameLength) || !readExact(data, &ignored, 4))
                {
                    code = CODE_TRUNCATED;
                    break;
                }
                libName[nameLength] = '\0';
                object = nullptr;
                // The search skips the program, whose entries came in the first group, and needs
                // an exact match of the path. A library that is not found gives a warning and does
                // not fail the load.
                for (std::size_t i = 1; i < table.size(); ++i)
                {
                    if (table[i].path == libName && table[i].base != 0)
                    {
                        object = &table[i];
                        break;
                    }
                }
                keep = object != nullptr;
                if (!keep)
                {
                    scope.sendFormattedWarning("Missing library for '%s'", libName);
                }
            }
            // Nothing has been applied up to this point, so data refused for a damaged entry or a
            // truncated group leaves the silent state and all scopes as they were.
            if (code < 0)
            {
                setSilent(silent == 1);
                if (entries.size() > 1)
                {
                    quicksort(entries, 0, static_cast<int>(entries.size()) - 1, TZyLess());
                }
                int applied = 0;
                std::size_t a = 0;
                std::size_t b = 0;
                // Walks both address-ordered lists in step. Entries 0x10, 0x10, 0x30 against
                // definitions 0x10, 0x20, 0x30 apply two: after the first match both sides move
                // on, the second 0x10 is now below 0x20 and is passed over, then 0x20 is passed
                // and 0x30 matches.
                while (a < entries.size() && b < defs.size())
                {
                    if (entries[a].real == defs[b])
                    {
                        CZyTraceScopeDef* def = reinterpret_cast<CZyTraceScopeDef*>(defs[b]);
                        def->setMedia(entries[a].media);
                        def->setAuxiliary(entries[a].auxiliary);
                        def->setLevel(entries[a].level);
                        ++applied;
                        ++a;
                        ++b;
                    }
                    else if (entries[a].real < defs[b])
                    {
                        ++a;
                    }
                    else
                    {
                        ++b;
                    }
                }
                ZySyslog::logMsg(0, ZySyslog::INFO, "Initialized %d scopes of %d (bin file count=%d) for '%s'", applied,
                                 static_cast<int>(n), static_cast<int>(total), name != nullptr ? name : "");
                mSettingsStored = 1;
                return true;
            }
        }
    }
    const char* text = codeText(code);
    // Having no stored data is logged as information, while data that is present but unusable is
    // logged as a warning.
    const ZySyslog::Severity severity = code == CODE_EMPTY ? ZySyslog::INFO : ZySyslog::WARNING;
    ZySyslog::logMsg(0, severity, text, name != nullptr ? name : "", static_cast<int>(n));
    CZyTraceScope scope = persistenceScope();
    if (severity < ZySyslog::NOTICE)
    {
        scope.sendFormattedError(text, name != nullptr ? name : "", static_cast<int>(n));
    }
    else
    {
        scope.sendFormattedMessage(text, name != nullptr ? name : "", static_cast<int>(n));
    }
    return false;
}

// Handles one line without its newline. apply belongs to the caller and carries the current
// section from line to line. False is returned only for a setting that cannot be parsed; a pattern
// without a matching scope gives a warning and counts as processed.
bool CZyTraceScopeManager::processTextLine(const char* path, int lineNo, const char* line, const char* processName,
                                           bool& apply)
{
    CZyTraceScope scope = persistenceScope();
    if (line[0] == '#')
    {
        return true;
    }
    if (line[0] == '[')
    {
        char word[257] = {0};
        if (sscanf(line, "[%256s]", word) == 1)
        {
            // The string conversion takes the closing bracket along, since it stops only at white
            // space: "[*]" yields "*]", and the bracket is cut off here. The word array has room
            // for 256 characters and a terminator.
            const std::size_t n = strlen(word);
            if (n > 0 && word[n - 1] == ']')
            {
                word[n - 1] = '\0';
            }
            // Without a process name only the section "[*]" switches the lines on. A section line
            // that yields no word switches them off.
            apply = strcmp(word, "*") == 0 || (processName != nullptr && strcmp(word, processName) == 0);
        }
        else
        {
            apply = false;
        }
        return true;
    }
    if (!apply)
    {
        return true;
    }
    char pattern[401] = {0};
    unsigned level = 0;
    unsigned media = 0;
    unsigned aux = 0;
    // Values are hexadecimal with at most two characters each: "net_ 5 1f" gives level 5, media 31
    // and three fields, so the auxiliary value is left alone. A line of blanks yields no field and
    // is reported as invalid.
    const int fields = sscanf(line, "%400s %2x %2x %2x", pattern, &level, &media, &aux);
    if (fields < 3)
    {
        scope.sendFormattedError("%s:%d: Skipping invalid text persistence line '%s'", path, lineNo, line);
        return false;
    }
    const bool matched =
        fields == 3
            ? configureScopesByName(pattern, static_cast<unsigned char>(level), static_cast<unsigned char>(media))
            : configureScopesByName(pattern, static_cast<unsigned char>(level), static_cast<unsigned char>(media),
                                    static_cast<unsigned char>(aux));
    if (!matched)
    {
        scope.sendFormattedWarning("%s:%d: No scope matches '%s'", path, lineNo, pattern);
    }
    return true;
}

// Lifts silence at the start and sets it again on every failing return, whatever the state was
// before the call. Settings take effect while lines are read, so a read error later on leaves the
// earlier ones applied although the result is false.
bool CZyTraceScopeManager::loadTextPersistence(const char* path)
{
    CZyTraceScope scope = persistenceScope();
    setSilent(false);
    CZyFileStatus status;
    if (path == nullptr || !ZyFileOperations::getFileStatus(CZyPath(path), status))
    {
        scope.sendFormattedWarning("Unable to load text trace persistence: '%s' does not exist",
                                   path != nullptr ? path : "");
        setSilent(true);
        return false;
    }
    // The open repeats itself after EINTR.
    CZyFileHandle file;
    if (!file.open(CZyPath(path), O_RDONLY | O_CLOEXEC))
    {
        ZY_ASSERT_MSG(false, "Unable to load text trace persistence: file could not be opened");
        setSilent(true);
        return false;
    }
    auto readChunk = [&file](char* buffer, unsigned size) -> long { return file.read(buffer, size); };
    const unsigned sChunk = 4095;
    char chunk[sChunk + 1];
    // Header line.
    long got = readChunk(chunk, sChunk);
    char* newline = got > 0 ? static_cast<char*>(memchr(chunk, '\n', static_cast<size_t>(got))) : nullptr;
    int major = -1;
    int minor = -1;
    int patch = -1;
    bool headerOk = false;
    if (got > 0)
    {
        const size_t headerLength =
            newline != nullptr ? static_cast<size_t>(newline - chunk) : static_cast<size_t>(got);
        // The chunk is not terminated, so the header is copied into a string before sscanf scans
        // it.
        std::string header(chunk, headerLength);
        headerOk = sscanf(header.c_str(), "ZyTracePersistence %d.%d.%d", &major, &minor, &patch) == 3;
    }
    if (!headerOk)
    {
        scope.sendFormattedError("Unable to load text trace persistence: '%s' does not include version info.", path);
        file.close();
        setSilent(true);
        return false;
    }
    // The major number must be equal and the minor one no higher than the current one; the patch
    // number is not compared. With 1.1.0, a file of 1.0.7 is accepted, while 1.2.0 and 2.0.0 are
    // refused.
    if (major != sTextFormatVersion.getMajor() || minor > sTextFormatVersion.getMinor() || minor < 0)
    {
        scope.sendFormattedError(
            "Unable to load text trace persistence: '%s' requires version %d.%d.%d, but current version is %d.%d.%d.",
            path, major, minor, patch, sTextFormatVersion.getMajor(), sTextFormatVersion.getMinor(),
            sTextFormatVersion.getPatch());
        file.close();
        setSilent(true);
        return false;
    }
    // Continue right after the header line.
    const long long position = newline != nullptr ? static_cast<long long>(newline - chunk + 1) : got;
    file.seek(position, CZyFileHandle::SEEK_FROM_START);
    CZyTraceHelper* const helper = CZyTraceHelper::spThis;
    const char* processName = helper != nullptr ? helper->getProcessName() : nullptr;
    // Lines ahead of the first section apply to every process.
    bool apply = true;
    bool atEnd = false;
    bool skipToNewline = false;
    int lineNo = 0;
    for (;;)
    {
        got = readChunk(chunk, sChunk);
        if (got < 0)
        {
            break;
        }
        if (got == 0)
        {
            atEnd = true;
            break;
        }
        long used = got;
        const bool full = static_cast<unsigned long>(got) == sChunk;
        // A full chunk may end inside a line. Only the part up to the last newline is used, and
        // the file goes back to the start of the cut line: with that newline at offset 4000, 4001
        // bytes are used and the position moves by -94.
        if (full)
        {
            const char* last = static_cast<const char*>(memrchr(chunk, '\n', static_cast<size_t>(got)));
            if (last == nullptr)
            {
                // A line longer than a chunk cannot be a valid setting: drop
                // it up to its newline instead of cutting it into pieces.
                if (!skipToNewline)
                {
                    ++lineNo;
                    // The precision of 40 bounds the output, because the chunk has no terminator.
                    scope.sendFormattedError("%s:%d: Skipping invalid text persistence line '%.40s'", path, lineNo,
                                             chunk);
                }
                skipToNewline = true;
                continue;
            }
            used = static_cast<long>(last - chunk + 1);
            file.seek(static_cast<long long>(used - got), CZyFileHandle::SEEK_FROM_CURRENT);
        }
        long start = 0;
        // Finishes dropping an overlong line: processing starts behind its newline, or the whole
        // piece is skipped if the newline has still not come.
        if (skipToNewline)
        {
            const char* nl = static_cast<const char*>(memchr(chunk, '\n', static_cast<size_t>(used)));
            start = nl != nullptr ? static_cast<long>(nl - chunk + 1) : used;
            skipToNewline = nl == nullptr;
        }
        while (start < used)
        {
            const char* nl = static_cast<const char*>(memchr(chunk + start, '\n', static_cast<size_t>(used - start)));
            // The last line of a file may lack its newline; it then ends with the data read.
            const long end = nl != nullptr ? static_cast<long>(nl - chunk) : used;
            if (end > start)
            {
                std::string line(chunk + start, static_cast<size_t>(end - start));
                ++lineNo;
                if (!line.empty())
                {
                    // The result is not used, so an invalid line is reported and the lines after
                    // it are still applied.
                    processTextLine(path, lineNo, line.c_str(), processName, apply);
                }
            }
            start = end + 1;
        }
        if (!full)
        {
            // A short read of a regular file: the next read gives 0.
            continue;
        }
    }
    dropSortedList();
    file.close();
    // The manager becomes active only if the end of the file was reached; a read error leaves it
    // silent.
    setSilent(!atEnd);
    return atEnd;
}
