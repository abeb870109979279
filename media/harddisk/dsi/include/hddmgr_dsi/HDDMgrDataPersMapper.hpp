// The manager's persistence mapper: its client of DSYSPersistency logs in,
// takes the stored environment data at start-up, answers the service's
// store signals and stores the data set on request.
#pragma once

#include <hddmgr_core/EnvironmentController.hpp>
#include <hddmgr_dsi/HDDMgrDataPersMapperTransaction.hpp>

#include <interfaces/DSYSPersistencyDSIProxy.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CHDDMgrDataPersMapper : public CDSYSPersistencyDSIProxy
{
public:
    enum
    {
        SCOPE_NORMAL_GENERAL = 0x01,
        SCOPE_EARLY_GENERAL = 0x02,
        SCOPE_NORMAL_PROFILE = 0x04,
        SCOPE_EARLY_PROFILE = 0x08,
        SCOPE_ADJUST = 0x10,
        SCOPE_ENVIRONMENT = SCOPE_EARLY_GENERAL,
        PACK_FACTORY_SETTING = 0x40,
        PACK_NOT_DECODED = 0x80,
        DATA_SET_ID = 1,
        RECORD_SIZE = 16,
    };

    // The environment data set: id 1, version 1.0, a 0 tag and 16 bytes.
    class CDataSetEnvironmentData
    {
    public:
        void setData(const HDDMgrData::EnvironmentData& value, bool force);
        const HDDMgrData::EnvironmentData& data() const { return mValue; }
        // The pack's data buffer.
        CZyBuffer serialize() const;
        // Scans for 0 tags; a tag counts only with a whole record behind it.
        // Valid with exactly one record; false otherwise.
        bool read(const uint8_t* bytes, size_t size);
        void reset(bool zero);
        void release();

        bool valid = false;
        bool changed = false;
        bool received = false;
        bool ignorePersistency = false;

    private:
        HDDMgrData::EnvironmentData mValue{};
    };

    // appPath: argv[0]; its leaf without ".exe" is the application name.
    CHDDMgrDataPersMapper(const char* clientName, const char* appPath, const char* role = "Persistency");
    ~CHDDMgrDataPersMapper() override;

    static std::string applicationNameOf(const char* path);

    void setData(const HDDMgrData::EnvironmentData& data, bool force);
    // 1 when a store request was sent.
    int doStoreData(uint32_t scopes, bool collect);
    void logout();
    void releaseMemory();
    bool hasOperationId();
    int32_t loginRequestId() const { return mLoginRequestId; }

    void componentConnected() override;
    void componentDisconnected() override;
    void informationReceiveData(tZyUInt32 operationId, tZyUInt32 scope, DSYSPersistency::tPacks const& packs) override;
    void informationReceiveSignal(tZyUInt32 operationId, tZyUInt32 scope, tZyUInt32 signal) override;
    void responseFlush(tZyInt32 result, tZyInt32 flushId) override;
    void responseInvalid(tZyUInt32 updateId) override;
    void registerLoginFailed(tZyUInt32 resultType) override;
    void requestStoreDataFailed(tZyUInt32 resultType) override;
    void unregisterLoginFailed(tZyUInt32 resultType) override;

    // Transactions with the extra profiles (the manager itself starts none).
    // Each returns true when it was taken; run them on the connection's
    // thread. kind: TRANSACTION_IMPORT or TRANSACTION_EXPORT to start,
    // TRANSACTION_IMPORT or TRANSACTION_EXPORT_DONE to end.
    enum
    {
        TRANSACTION_NONE = -1,
        TRANSACTION_IMPORT = CHDDMgrDataPersMapperTransaction::eImportStarted,
        TRANSACTION_EXPORT = CHDDMgrDataPersMapperTransaction::eExportStarted,
        TRANSACTION_EXPORT_DONE = CHDDMgrDataPersMapperTransaction::eExportStartedDataReceived,
    };
    bool startTransaction();
    bool startTransaction(int profile, int kind);
    bool openExtraProfile(int profile);
    bool closeExtraProfile();
    bool syncTransaction2Profile(int profile);
    bool endTransaction(int kind);
    bool endExportProfile();
    bool endImportProfile();
    // The running transaction's state, TRANSACTION_NONE without one.
    int transactionState();

    void responseOpenExtraProfile(tZyUInt32 operationId, tZyUInt32 scope,
                                  DSYSPersistency::tPacks const& packs) override;
    void responseExportProfile(tZyUInt32 operationId, tZyUInt32 scope, DSYSPersistency::tPacks const& packs) override;
    void requestOpenExtraProfileFailed(tZyUInt32 resultType) override;
    void requestCloseExtraProfileFailed(tZyUInt32 resultType) override;
    void requestExportProfileFailed(tZyUInt32 resultType) override;

protected:
    // Hooks of the holder.
    virtual void onConnected() {}
    virtual void onDisconnected() {}
    virtual void onStoreCollect(uint32_t) {}
    virtual void onInvalidate(uint32_t) {}
    virtual void onScopeDelivered(uint32_t) {}
    virtual void onScopeMissing(uint32_t) {}
    virtual void onDataSetReceived(const HDDMgrData::EnvironmentData&) {}
    // A transaction's store to a profile: the packs of a profile scope
    // (0x04, 0x08).
    virtual void onCollectProfile(uint32_t, DSYSPersistency::tPacks&) {}
    // The packs of an opened or exported profile.
    virtual void onProfileData(int /*profile*/, uint32_t /*scopes*/, const DSYSPersistency::tPacks&) {}
    // The service refused a transaction's request; the transaction is over.
    virtual void onTransactionRefused(int /*profile*/, uint32_t /*updateId*/) {}

    void login();
    const std::string& clientName() const { return mClientName; }

private:
    // Under the mutex; false when the pack is not ours or not readable.
    bool decode(const DSYSPersistency::PersistencyPack& pack);
    DSYSPersistency::PersistencyPack pack() const;
    int storeLocked(uint32_t scopes, bool collect);
    void takeOperationId(uint32_t operationId);
    // The two notifications and the login under one fresh request id.
    bool sendLogin();
    // Under the mutex: the packs of the profile scopes for a store.
    DSYSPersistency::tPacks collectProfile();
    void endTransactionLocked();
    void refuseTransaction(uint32_t updateId, int state);
    // An opened or exported profile's packs: to onProfileData when the
    // transaction's state takes them. The steps run under the mutex.
    void takeProfileAnswer(bool open, uint32_t scope, DSYSPersistency::tPacks const& packs);
    bool stepOnOpenAnswer(size_t packs);
    bool stepOnExportAnswer();

    std::string mClientName;
    std::string mAppName;
    std::recursive_mutex mMutex;
    uint32_t mOperationId = 0;
    bool mOperationIdKnown = false;
    std::atomic<int32_t> mLoginRequestId{-1};
    bool mReleaseCache = false;
    bool mMergeOnce = false;
    DSYSPersistency::tPacks mPending;
    CDataSetEnvironmentData mDataSet;
    std::unique_ptr<CHDDMgrDataPersMapperTransaction> mTransaction;
};

// The mapper's lines: to its trace scope and to the system log.
void hddPersLog(int category, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
