#include <persistency/IoHandlerNorGuardian.hpp>
#include <persistency/PersTrace.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyFileOperations.hpp>
#include <runtime/ZyJobExecutor.hpp>
#include <tapclient/ZyTraceCallbackDef.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
typedef TZyAutoLock<CZyMutex> tLock;

std::atomic<CIoHandlerNorGuardian*> gProcessWide(nullptr);

// A name part that, joined into a leaf, keeps the leaf inside its directory.
bool safePart(CZyString const& part)
{
    char const* p = part.getBuffer();
    for (unsigned int i = 0; i < part.getByteLength(); ++i)
    {
        unsigned char const c = static_cast<unsigned char>(p[i]);
        if (c == '/' || c < 0x20 || c == 0x7F)
        {
            return false;
        }
    }
    return true;
}

bool safeLeaf(CZyString const& leaf)
{
    unsigned int const n = leaf.getByteLength();
    if (n == 0 || n > 255 || !safePart(leaf))
    {
        return false;
    }
    return std::strcmp(leaf.getBuffer(), ".") != 0 && std::strcmp(leaf.getBuffer(), "..") != 0;
}

// "%s/%s" of an area directory and a checked leaf; empty when either is unusable.
CZyPath join(CZyPath const& dir, CZyString const& leaf)
{
    if (!dir.isValid() || !safeLeaf(leaf))
    {
        return CZyPath();
    }
    return dir / leaf.getBuffer();
}

struct SDirReader
{
    explicit SDirReader(CZyPath const& path) : dir(marlock_qnx_safe_opendir(path.c_str())) {}
    ~SDirReader()
    {
        if (dir != nullptr)
        {
            marlock_qnx_safe_closedir(dir);
        }
    }
    // The next entry name, null at the end.
    char const* next()
    {
        dirent* result = nullptr;
        if (dir == nullptr || marlock_qnx_safe_readdir_r(dir, &entry, &result) != 0 || result == nullptr)
        {
            return nullptr;
        }
        return entry.d_name;
    }
    DIR* dir;
    dirent entry;
};

int fileSizeOf(CZyPath const& path)
{
    CZyFileStatus status;
    return ZyFileOperations::getFileStatus(path, status) ? static_cast<int>(status.st_size) : 0;
}
} // namespace

CIoHandlerNorGuardian::CIoHandlerNorGuardian(CPersStorageConfig const* config) : mConfig(config)
{
    mScanned[0] = false;
    mScanned[1] = false;
    if (config != nullptr)
    {
        mEarlyPath = config->earlyPath;
        mNormalPath = config->normalPath;
    }
    mEntries.reserve(16);
    gProcessWide.store(this);
}

CIoHandlerNorGuardian::~CIoHandlerNorGuardian()
{
    CIoHandlerNorGuardian* self = this;
    gProcessWide.compare_exchange_strong(self, nullptr);
    // Runs the jobs still queued while the table is there.
    mWorker.reset();
}

CZyJobExecutor& CIoHandlerNorGuardian::worker()
{
    TZyAutoLock<CZyMutex> lock(mWorkerMutex);
    if (!mWorker)
    {
        mWorker.reset(new CZyJobExecutor("PersistencyFileIOWorkerThread", true));
    }
    return *mWorker;
}

CIoHandlerNorGuardian* CIoHandlerNorGuardian::processWide()
{
    return gProcessWide.load();
}

CZyString CIoHandlerNorGuardian::fileName(SPersClientKey const& key, int slot)
{
    if (!safePart(key.application) || !safePart(key.interfaceName))
    {
        return CZyString();
    }
    char const* const a = key.application.getBuffer();
    char const* const i = key.interfaceName.getBuffer();
    unsigned short const profile = static_cast<unsigned short>(((slot - 6) >> 2) & 0xFF);
    std::string name(key.application.getByteLength() + key.interfaceName.getByteLength() + 16, '\0');
    int n;
    if (slot <= 0 || (slot % 2 == 0 && slot <= 5))
    {
        n = std::snprintf(&name[0], name.size(), "pers_%s%s", a, i);
    }
    else if (slot % 2 != 0 && slot <= 5)
    {
        n = std::snprintf(&name[0], name.size(), "fs_%s%s", a, i);
    }
    else if (slot % 2 != 0)
    {
        n = std::snprintf(&name[0], name.size(), "fs_%s%s_%hu", a, i, profile);
    }
    else
    {
        n = std::snprintf(&name[0], name.size(), "pers_%s%s_%hu", a, i, profile);
    }
    if (n <= 0 || static_cast<unsigned int>(n) > sMaxNameLength)
    {
        return CZyString();
    }
    return CZyString(name.c_str());
}

int CIoHandlerNorGuardian::registerFile(SPersClientKey const& key, int slot)
{
    bool const early = isEarlySlot(slot);
    CZyString const name = fileName(key, slot);
    if (name.isEmpty())
    {
        PersTrace::errorLog("PersSrvDBG: registerFile: unsafe file name refused (slot %d)", slot);
        return -1;
    }
    tLock lock(mMutex);
    scanAreaLocked(early);
    for (std::size_t i = 0; i < mEntries.size(); ++i)
    {
        SEntry const& e = mEntries[i];
        if (e.key == key && e.slot == slot)
        {
            return static_cast<int>(i);
        }
    }
    for (std::size_t i = 0; i < mEntries.size(); ++i)
    {
        SEntry& e = mEntries[i];
        if (e.fileName != name || e.early != early)
        {
            continue;
        }
        // Only a file found by the scan may be claimed: a name held by
        // another client would let two clients overwrite each other's data.
        if (!e.key.application.isEmpty() || !e.key.interfaceName.isEmpty())
        {
            PersTrace::errorLog("PersSrvDBG: registerFile: %s: file name collision", name.getBuffer());
            return -1;
        }
        e.key = key;
        e.slot = slot;
        return static_cast<int>(i);
    }
    SEntry entry;
    entry.key = key;
    entry.slot = slot;
    entry.fileName = name;
    entry.early = early;
    mEntries.push_back(entry);
    return static_cast<int>(mEntries.size()) - 1;
}

void CIoHandlerNorGuardian::scanArea(bool early)
{
    tLock lock(mMutex);
    scanAreaLocked(early);
}

void CIoHandlerNorGuardian::scanAreaLocked(bool early)
{
    if (mScanned[early ? 1 : 0])
    {
        return;
    }
    mScanned[early ? 1 : 0] = true;
    CZyPath const dir = areaDirectory(early);
    if (!dir.isValid())
    {
        return;
    }
    SDirReader reader(dir);
    while (char const* leaf = reader.next())
    {
        if (leaf[0] == '.')
        {
            continue;
        }
        SEntry entry;
        entry.slot = early ? 4 : 2;
        entry.fileName = leaf;
        entry.early = early;
        entry.size = fileSizeOf(dir / leaf);
        mEntries.push_back(entry);
    }
}

CZyPath CIoHandlerNorGuardian::areaPath(int index) const
{
    tLock lock(mMutex);
    return validIndex(index) ? areaDirectory(mEntries[static_cast<std::size_t>(index)].early) : CZyPath();
}

CZyPath CIoHandlerNorGuardian::finalPath(int index) const
{
    tLock lock(mMutex);
    if (!validIndex(index))
    {
        return CZyPath();
    }
    SEntry const& e = mEntries[static_cast<std::size_t>(index)];
    return join(areaDirectory(e.early), e.fileName);
}

CZyPath CIoHandlerNorGuardian::tempPath(int index) const
{
    tLock lock(mMutex);
    if (!validIndex(index))
    {
        return CZyPath();
    }
    SEntry const& e = mEntries[static_cast<std::size_t>(index)];
    return join(areaDirectory(e.early), e.fileName + CZyString("tmp"));
}

CZyString CIoHandlerNorGuardian::fileNameOf(int index) const
{
    tLock lock(mMutex);
    return validIndex(index) ? mEntries[static_cast<std::size_t>(index)].fileName : CZyString();
}

bool CIoHandlerNorGuardian::isEarly(int index) const
{
    tLock lock(mMutex);
    return validIndex(index) && mEntries[static_cast<std::size_t>(index)].early;
}

int CIoHandlerNorGuardian::getSize(int index) const
{
    tLock lock(mMutex);
    return validIndex(index) ? mEntries[static_cast<std::size_t>(index)].size : -1;
}

void CIoHandlerNorGuardian::setSize(int index, int size)
{
    tLock lock(mMutex);
    if (validIndex(index))
    {
        mEntries[static_cast<std::size_t>(index)].size = size;
    }
}

void CIoHandlerNorGuardian::clearSize(int index)
{
    setSize(index, -1);
}

bool CIoHandlerNorGuardian::hasFile(int index) const
{
    return getSize(index) >= 0;
}

int CIoHandlerNorGuardian::entryCount() const
{
    tLock lock(mMutex);
    return static_cast<int>(mEntries.size());
}

void CIoHandlerNorGuardian::forgetFile(CZyString const& leaf, bool early)
{
    tLock lock(mMutex);
    for (SEntry& e : mEntries)
    {
        if (e.fileName == leaf && e.early == early)
        {
            e.size = -1;
            return;
        }
    }
}

void CIoHandlerNorGuardian::listProfileFiles(bool early, tZyUInt8 profile, TZyVector<CZyString>& out) const
{
    char suffix[8];
    std::snprintf(suffix, sizeof(suffix), "_%hu", static_cast<unsigned short>(profile));
    CZyString const ending(suffix);
    tLock lock(mMutex);
    for (SEntry const& e : mEntries)
    {
        if (e.early == early && e.size >= 0 && e.fileName.endsWith(ending))
        {
            out.push_back(e.fileName);
        }
    }
}

void CIoHandlerNorGuardian::listTableFiles()
{
    tLock lock(mMutex);
    mTableListing.clear();
    for (SEntry const& e : mEntries)
    {
        std::string text = e.early ? "Early: " : "Normal: ";
        text += e.fileName.getBuffer();
        std::string line(text.size() + 32, '\0');
        int const n = std::snprintf(&line[0], line.size(), "%s SIZE: %d bytes", text.c_str(), e.size);
        line.resize(n > 0 ? static_cast<std::size_t>(n) : 0u);
        mTableListing.push_back(CZyString(line.c_str()));
    }
}

void CIoHandlerNorGuardian::listArea(const char* label, CZyPath const& path)
{
    if (!ZY_ASSERT(label != nullptr))
    {
        return;
    }
    if (!path.isValid())
    {
        std::string text = label;
        text += " Persistency path is unknown!";
        mDirectoryListing.push_back(CZyString(text.c_str()));
        return;
    }
    mDirectoryListing.push_back(CZyString((std::string("Contents of path '") + path.c_str() + "':").c_str()));
    CZyFileStatus status;
    SDirReader reader(path);
    if (reader.dir == nullptr || !ZyFileOperations::getFileStatus(path, status))
    {
        return;
    }
    while (char const* leaf = reader.next())
    {
        if (std::strcmp(leaf, ".") == 0 || std::strcmp(leaf, "..") == 0)
        {
            continue;
        }
        std::string line(std::strlen(label) + std::strlen(leaf) + 40, '\0');
        int const n =
            std::snprintf(&line[0], line.size(), "%s: %s SIZE: %d bytes", label, leaf, fileSizeOf(path / leaf));
        line.resize(n > 0 ? static_cast<std::size_t>(n) : 0u);
        mDirectoryListing.push_back(CZyString(line.c_str()));
    }
}

void CIoHandlerNorGuardian::listDirectories()
{
    tLock lock(mMutex);
    mDirectoryListing.clear();
    listArea("Early", mEarlyPath);
    listArea("Normal", mNormalPath);
}

namespace
{
void traceListing(std::vector<CZyString> const& listing, const char* header, const char* empty)
{
    if (listing.empty())
    {
        PersTrace::errorLog("%s", empty);
        return;
    }
    PersTrace::message(header, static_cast<int>(listing.size()));
    for (CZyString const& text : listing)
    {
        PersTrace::message("%s", text.getBuffer());
    }
}
} // namespace

void CIoHandlerNorGuardian::traceTableFiles() const
{
    tLock lock(mMutex);
    traceListing(mTableListing, "PersSrvDBG: Initial Persistency files processed by Guardian (%d entries):",
                 "PersSrvDBG: List of initial Persistency files processed by Guardian IS EMPTY!");
}

void CIoHandlerNorGuardian::traceDirectories() const
{
    tLock lock(mMutex);
    traceListing(mDirectoryListing, "PersSrvDBG: Initial Persistency directories contents (%d entries):",
                 "PersSrvDBG: Initial Persistency directories contents IS EMPTY!");
}

std::vector<CZyString> CIoHandlerNorGuardian::tableListing() const
{
    tLock lock(mMutex);
    return mTableListing;
}

std::vector<CZyString> CIoHandlerNorGuardian::directoryListing() const
{
    tLock lock(mMutex);
    return mDirectoryListing;
}

bool CIoHandlerNorGuardian::isAreaFile(CZyPath const& path, bool* early) const
{
    CZyString const text = path.getString();
    char const* const begin = text.getBuffer();
    char const* const slash = std::strrchr(begin, '/');
    if (slash == nullptr || !safeLeaf(CZyString(slash + 1)))
    {
        return false;
    }
    CZyString const branch = CZyPath::canonify(CZyString(begin, static_cast<unsigned int>(slash - begin)));
    for (int area = 0; area < 2; ++area)
    {
        CZyPath const dir = areaDirectory(area == 1);
        if (dir.isValid() && CZyPath::canonify(dir.getString()) == branch)
        {
            if (early != nullptr)
            {
                *early = area == 1;
            }
            return true;
        }
    }
    return false;
}

CIoHandlerNorGuardianHolder::CIoHandlerNorGuardianHolder(CPersStorageConfig const* config)
    : mConfig(config), mGuardian(new CIoHandlerNorGuardian(config))
{
}

CIoHandlerNorGuardianHolder::~CIoHandlerNorGuardianHolder()
{
    delete mGuardian;
}

CIoHandlerNorGuardian* CIoHandlerNorGuardianHolder::ensureGuardian()
{
    if (mGuardian == nullptr)
    {
        mGuardian = new CIoHandlerNorGuardian(mConfig);
    }
    return mGuardian;
}

int dumpInitialGuardianFiles(int)
{
    if (CIoHandlerNorGuardian* g = CIoHandlerNorGuardian::processWide())
    {
        g->traceTableFiles();
    }
    return 0;
}

int dumpInitialPersDirsContents(int)
{
    if (CIoHandlerNorGuardian* g = CIoHandlerNorGuardian::processWide())
    {
        g->traceDirectories();
    }
    return 0;
}

void registerPersistencyDebugCommands()
{
    static CZyTraceCallbackDef sGuardianFiles(&dumpInitialGuardianFiles, "Persistency_DumpReadOnlyStateFromGuardian",
                                              "dumpInitialGuardianFiles");
    static CZyTraceCallbackDef sDirectories(&dumpInitialPersDirsContents, "Persistency_DumpReadOnlyStateFromFileSystem",
                                            "dumpInitialPersDirsContents");
    (void)sGuardianFiles;
    (void)sDirectories;
}
