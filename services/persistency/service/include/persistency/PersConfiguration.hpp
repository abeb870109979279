#ifndef PERSISTENCY_PERSCONFIGURATION_HPP
#define PERSISTENCY_PERSCONFIGURATION_HPP

// The persistency service's configuration: storage areas, profiles,
// time-outs and what the command line sets.
#include <corekit/ZyString.hpp>

#include <cstdint>

class CPersConfiguration
{
public:
    // The base goes through plat_system_path so that a test world keeps
    // its own files.
    CPersConfiguration();
    explicit CPersConfiguration(char const* baseDirectory);
    virtual ~CPersConfiguration();

    // "<canonical base>/<sub>", or sub alone for an empty base.
    static CZyString joinDirectory(CZyString const& base, char const* sub);

    // Reads the persistency options from every argument after the program
    // name; arguments that match no option, or malformed values, are ignored.
    void parseOptions(int argc, char const* const* argv);

    CZyString const& getNormalDirectory() const { return mNormalDirectory; }
    CZyString const& getEarlyDirectory() const { return mEarlyDirectory; }
    CZyString const& getBaseDirectory() const { return mBaseDirectory; }
    std::uint32_t getNormalBudget() const { return mNormalBudget; }
    std::uint32_t getEarlyBudget() const { return mEarlyBudget; }
    std::uint8_t getThresholdPercentage() const { return mThresholdPercentage; }
    std::uint8_t getProfileCount() const { return mProfileCount; }
    std::uint8_t getDefaultProfile() const { return mDefaultProfile; }
    std::uint32_t getProcessTimeout() const { return mProcessTimeout; }
    std::uint32_t getRetryCount() const { return mRetryCount; }
    std::int32_t getFileOperationTimeout() const { return mFileOperationTimeout; }
    std::uint32_t getRetryWait() const { return mRetryWait; }
    CZyString const& getStartupState() const { return mStartupState; }
    std::uint32_t getMaxPackSize() const { return mMaxPackSize; }
    bool getIgnoreLargePacks() const { return mIgnoreLargePacks != 0u; }
    CZyString const& getFileSystemPath() const { return mFileSystemPath; }
    bool getFileSystemCommit() const { return mFileSystemCommit != 0u; }

    void setDefaultProfile(std::uint8_t profile) { mDefaultProfile = profile; }
    void setMaxPackSize(std::uint32_t size) { mMaxPackSize = size; }
    void setIgnoreLargePacks(bool ignore) { mIgnoreLargePacks = ignore ? 1u : 0u; }
    void setFileSystemCommit(bool commit) { mFileSystemCommit = commit ? 1u : 0u; }
    void setStartupState(CZyString const& state) { mStartupState = state; }
    void setFileSystemPath(CZyString const& path) { mFileSystemPath = path; }
    void setProfileCount(std::uint8_t count) { mProfileCount = count; }
    // The watchdog limit divided by the retry count; nothing without retries.
    void setFileOperationTimeout(std::uint32_t watchdogLimit);

private:
    CZyString mNormalDirectory;
    CZyString mEarlyDirectory;
    CZyString mBaseDirectory;
    std::uint32_t mNormalBudget = 1048576u;
    std::uint32_t mEarlyBudget = 1048576u;
    std::uint8_t mThresholdPercentage = 50u;
    std::uint8_t mProfileCount = 5u;
    std::uint8_t mDefaultProfile = 255u;
    std::uint32_t mProcessTimeout = 10000u;
    std::uint32_t mRetryCount = 10u;
    std::int32_t mFileOperationTimeout = -1;
    std::uint32_t mRetryWait = 2000u;
    CZyString mStartupState;
    std::uint32_t mMaxPackSize = 524288u;
    std::uint32_t mIgnoreLargePacks = 0u;
    CZyString mFileSystemPath;
    std::uint8_t mFileSystemCommit = 0u;
};

// The Persistency program's configuration: eight profiles.
class CPersistencyConfiguration : public CPersConfiguration
{
public:
    CPersistencyConfiguration() { setProfileCount(8u); }
};

#endif
