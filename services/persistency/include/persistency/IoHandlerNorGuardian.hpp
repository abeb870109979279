#ifndef PERSISTENCY_IOHANDLERNORGUARDIAN_HPP
#define PERSISTENCY_IOHANDLERNORGUARDIAN_HPP

// The one table of all persistency files of the process: which file belongs
// to which client and slot, whether it exists and how large it is, and the
// paths of its final and temporary file. Entries are never removed; a
// deleted file only loses its size. Each area is scanned once.
#include <persistency/PersStorageConfig.hpp>

#include <corekit/ZyMutex.hpp>
#include <corekit/ZyPath.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include <memory>
#include <vector>

class CZyJobExecutor;

class CIoHandlerNorGuardian
{
public:
    // Longest file name accepted, so that the temporary name ("tmp" appended)
    // is still a valid leaf of 255 bytes.
    static constexpr unsigned int sMaxNameLength = 252;

    struct SEntry
    {
        SPersClientKey key; // empty for a scanned file until a client claims it
        int slot = 0;
        CZyString fileName; // the leaf
        bool early = false;
        int size = -1; // -1: no file known
    };

    explicit CIoHandlerNorGuardian(CPersStorageConfig const* config);
    ~CIoHandlerNorGuardian();
    CIoHandlerNorGuardian(CIoHandlerNorGuardian const&) = delete;
    CIoHandlerNorGuardian& operator=(CIoHandlerNorGuardian const&) = delete;

    // The guardian constructed last, which the debug commands print.
    static CIoHandlerNorGuardian* processWide();

    static bool isEarlySlot(int slot) { return slot >= 4 && (slot % 4 == 0 || slot % 4 == 1); }
    // The file name of a client and slot; empty when a name would reach
    // outside its area (a '/', a control character, too long).
    static CZyString fileName(SPersClientKey const& key, int slot);

    // The table index of the client's file, -1 when its name is refused or
    // held by another client.
    int registerFile(SPersClientKey const& key, int slot);
    void scanArea(bool early);

    // Empty paths for an index outside the table.
    CZyPath areaPath(int index) const;
    CZyPath finalPath(int index) const;
    CZyPath tempPath(int index) const;
    CZyString fileNameOf(int index) const;
    bool isEarly(int index) const;
    CZyPath areaDirectory(bool early) const { return CZyPath((early ? mEarlyPath : mNormalPath).getString()); }

    int getSize(int index) const;
    void setSize(int index, int size);
    void clearSize(int index);
    bool hasFile(int index) const;
    int entryCount() const;

    void forgetFile(CZyString const& leaf, bool early);
    void listProfileFiles(bool early, tZyUInt8 profile, TZyVector<CZyString>& out) const;

    void listTableFiles();
    void listDirectories();
    void traceTableFiles() const;
    void traceDirectories() const;
    std::vector<CZyString> tableListing() const;
    std::vector<CZyString> directoryListing() const;

    CPersStorageConfig const* config() const { return mConfig; }

    // The file I/O worker "PersistencyFileIOWorkerThread", created on the
    // first call and started with its first job.
    CZyJobExecutor& worker();

    // Whether path is a file directly inside an area directory (early set
    // to which), with a leaf that cannot reach elsewhere.
    bool isAreaFile(CZyPath const& path, bool* early = nullptr) const;

private:
    bool validIndex(int index) const { return index >= 0 && index < static_cast<int>(mEntries.size()); }
    void scanAreaLocked(bool early);
    void listArea(const char* label, CZyPath const& path);

    mutable CZyMutex mMutex;
    CPersStorageConfig const* mConfig;
    std::vector<SEntry> mEntries;
    bool mScanned[2]; // [0] normal, [1] early
    CZyPath mEarlyPath;
    CZyPath mNormalPath;
    std::vector<CZyString> mTableListing;
    std::vector<CZyString> mDirectoryListing;
    CZyMutex mWorkerMutex;
    std::unique_ptr<CZyJobExecutor> mWorker;
};

// Pairs the configuration with the service's one guardian.
class CIoHandlerNorGuardianHolder
{
public:
    explicit CIoHandlerNorGuardianHolder(CPersStorageConfig const* config);
    ~CIoHandlerNorGuardianHolder();
    CIoHandlerNorGuardianHolder(CIoHandlerNorGuardianHolder const&) = delete;
    CIoHandlerNorGuardianHolder& operator=(CIoHandlerNorGuardianHolder const&) = delete;

    CPersStorageConfig const* config() const { return mConfig; }
    CIoHandlerNorGuardian* guardian() const { return mGuardian; }
    // Creates the guardian when there is none.
    CIoHandlerNorGuardian* ensureGuardian();

private:
    CPersStorageConfig const* mConfig;
    CIoHandlerNorGuardian* mGuardian;
};

// Registers "Persistency_DumpReadOnlyStateFromGuardian" and
// "Persistency_DumpReadOnlyStateFromFileSystem" as remotely callable trace
// commands (once per process).
void registerPersistencyDebugCommands();
int dumpInitialGuardianFiles(int);
int dumpInitialPersDirsContents(int);

#endif
