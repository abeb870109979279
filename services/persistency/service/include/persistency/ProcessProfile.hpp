#ifndef PERSISTENCY_PROCESSPROFILE_HPP
#define PERSISTENCY_PROCESSPROFILE_HPP

// The processes on profiles other than the active one: export and open hand
// a client the data of an extra profile, import and close write packs into
// one; and the switch of the active profile, which has every connected
// client store and drop the old profile's data and sends it the new one's.
// A client has at most one extra profile at a time (its extra-profile mask).
#include <persistency/RequestProcesses.hpp>

// Import and close: the packs written into the client's extra profile.
class CProcessWriteExtraProfile : public CRequestProcess
{
public:
    void doStart() override;
    void onTimeOut() override;
    CPersClient* getClient() const { return mClient; }
    std::uint32_t operationId;
    std::int32_t scope;
    DSYSPersistency::tPacks packs;

protected:
    CProcessWriteExtraProfile(std::uint32_t kind, char const* kindName, std::uint32_t operationId, std::int32_t scope,
                              DSYSPersistency::tPacks const& packs, int requestId);
    // Whether the request fails before anything is looked at.
    virtual bool refusedAtStart() { return false; }
    // The extra-profile mask to work on; false ends the process with failure.
    virtual bool selectMask(int state) = 0;
    // The profile whose data the packs change.
    virtual int targetProfile() const = 0;

    CPersClient* mClient;
    int mSessionId;

private:
    void onIoRead(CPersClient* client, bool success);
    void onIoWrite(CPersClient* client, bool success);
    void finish(bool success);
};

class CProcessImportProfile : public CProcessWriteExtraProfile
{
public:
    static constexpr std::uint32_t kKind = 0x10000u;
    CProcessImportProfile(std::uint32_t operationId, std::int32_t scope, DSYSPersistency::tPacks const& packs,
                          std::uint8_t profile, int requestId);
    std::uint8_t profile;

protected:
    bool selectMask(int state) override;
    int targetProfile() const override { return profile; }
};

class CProcessCloseExtraProfile : public CProcessWriteExtraProfile
{
public:
    static constexpr std::uint32_t kKind = 0x4000u;
    CProcessCloseExtraProfile(std::uint32_t operationId, std::int32_t scope, DSYSPersistency::tPacks const& packs,
                              int requestId);

protected:
    bool refusedAtStart() override;
    bool selectMask(int) override { return true; }
    int targetProfile() const override;
};

// Export and open: the data of an extra profile as the request's answer.
class CProcessReadExtraProfile : public CRequestProcess
{
public:
    void doStart() override;
    void onTimeOut() override;
    CPersClient* getClient() const { return mClient; }
    std::uint32_t operationId;
    std::uint8_t profile;

protected:
    CProcessReadExtraProfile(std::uint32_t kind, char const* kindName, std::uint32_t operationId, std::uint8_t profile,
                             int requestId);
    void answerFailure() override;
    // Export gives the extra profile back with its answer; open keeps it.
    virtual bool keepsProfileOpen() const = 0;

    char const* mKindName;

private:
    void onIoRead(CPersClient* client, bool success);
    void onStored(CPersClient* client, bool success);
    void finish(bool success);
    void respond(DSYSPersistency::tPacks const& packs);

    CPersClient* mClient;
    int mSessionId;
};

class CProcessExportProfile : public CProcessReadExtraProfile
{
public:
    static constexpr std::uint32_t kKind = 0x8000u;
    CProcessExportProfile(std::uint32_t operationId, std::uint8_t profile, int requestId);

protected:
    bool keepsProfileOpen() const override { return false; }
};

class CProcessOpenExtraProfile : public CProcessReadExtraProfile
{
public:
    static constexpr std::uint32_t kKind = 0x2000u;
    CProcessOpenExtraProfile(std::uint32_t operationId, std::uint8_t profile, int requestId);

protected:
    bool keepsProfileOpen() const override { return true; }
};

class CProcessAdminSwitchProfile : public CRequestProcess
{
public:
    static constexpr std::uint32_t kKind = 0x8u;
    CProcessAdminSwitchProfile(std::uint8_t profile, int requestId);
    void doStart() override;
    void onTimeOut() override;
    std::uint8_t profile;

protected:
    void answerFailure() override;

private:
    void onStored(CPersClient* client, bool success);
    void onLoaded(CPersClient* client, bool success);
    void finish();

    CIoSlotMask mNewMask;
    CIoSlotMask mOldMask;
    CIoSlotMask mSendMask;
    bool mResult;
    bool mLoading;
};

#endif
