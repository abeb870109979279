// What the module handler's tests share: a framework process in a fresh
// world with the file writer's thread, the handler on a service thread,
// recording core connections and a recording control root, and data
// containers made from bytes.
#pragma once

#include <swdl_modules/ErrorMgr.hpp>
#include <swdl_modules/FileBlockStreamer.hpp>
#include <swdl_modules/HeaderModuleHandler.hpp>
#include <swdl_modules/HeaderModuleOwner.hpp>
#include <swdl_modules/SwdlCoreConnection.hpp>

#include <swdl_container/SwdlDataContainer.hpp>
#include <swdl_container/SwdlOptimizedBuffer.hpp>

#include <swdl_common/ZySWDLFileAccessHelper.hpp>

#include <testkit/FrameworkTest.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace swdlmod
{
inline std::string text(CZyString const& s)
{
    return std::string(s.getBuffer());
}

inline std::string bytesOf(CZyBuffer const& b)
{
    return std::string(reinterpret_cast<char const*>(b.getData()), b.getSize());
}

inline CZyBuffer bufferOf(std::string const& bytes)
{
    CZyBuffer b;
    b.copyTo(bytes.data(), static_cast<unsigned>(bytes.size()), 0);
    return b;
}

// The value of key in a parameter list, "<none>" when missing.
inline std::string param(TZyVector<SGSwdl::KeyValue> const& list, std::string const& key)
{
    for (SGSwdl::KeyValue const& kv : list)
    {
        if (text(kv.key) == key)
        {
            return text(kv.value);
        }
    }
    return "<none>";
}

struct SRequest
{
    std::string kind; // "create", "createAndActivate", "activate", "delete"
    SGSwdl::DataObject object;
    tZyUInt32 objectId;
};

class CRecordingCore : public ISwdlCoreConnection
{
public:
    explicit CRecordingCore(char const* name) : mName(name) {}

    bool requestPending() const override { return pending.load(); }
    bool connected() const override { return isConnected.load(); }
    tZyInt32 requestCreateDataObject(SGSwdl::DataObject const& object) override
    {
        pending = true;
        return record({"create", object, 0});
    }
    tZyInt32 requestCreateAndActivateDataObject(SGSwdl::DataObject const& object) override
    {
        pending = true;
        return record({"createAndActivate", object, 0});
    }
    tZyInt32 requestActivateDataObject(tZyUInt32 objectId) override
    {
        return record({"activate", SGSwdl::DataObject(), objectId});
    }
    tZyInt32 requestDeleteDataObject(tZyUInt32 objectId) override
    {
        return record({"delete", SGSwdl::DataObject(), objectId});
    }
    CZyString getCoreName() const override { return CZyString(mName.c_str()); }

    std::vector<SRequest> requests() const
    {
        std::lock_guard<std::mutex> const guard(mLock);
        return mRequests;
    }
    int count() const { return mCount.load(); }

    std::atomic<bool> pending{false};
    std::atomic<bool> isConnected{true};
    std::atomic<tZyInt32> result{7}; // what a request returns

private:
    tZyInt32 record(SRequest const& r)
    {
        std::lock_guard<std::mutex> const guard(mLock);
        mRequests.push_back(r);
        ++mCount;
        return result.load();
    }
    std::string mName;
    mutable std::mutex mLock;
    std::vector<SRequest> mRequests;
    std::atomic<int> mCount{0};
};

// The control root as the module handler and the relay see it.
class CRecordingOwner : public IHeaderModuleOwner
{
public:
    CRecordingOwner() : intel("CORE_INTEL"), jacinto("CORE_JACINTO"), omap("CORE_OMAP"), errors(this) {}

    ISwdlCoreConnection* getCoreIfHandler(tZyUInt32 coreType) override
    {
        switch (coreType)
        {
        case CORE_INTEL:
            return &intel;
        case CORE_JACINTO:
            return &jacinto;
        case CORE_OMAP:
            return &omap;
        default:
            return nullptr;
        }
    }
    CErrorMgr& getErrorMgr() override { return errors; }
    CHeaderModuleHandler& getHeaderModuleHandler() override { return *handler; }
    void addDeliveredBytes(tZyUInt32 count) override { delivered += count; }
    void reportModuleListEmpty() override { ++emptyReports; }
    void setExecutionCondition(CZyString const& c) override { condition = text(c); }
    CZyString getExecutionCondition() const override { return CZyString(condition.c_str()); }
    void moduleHandlerErrorOccured() override { ++handlerErrors; }
    bool isSessionActive() const override { return sessionActive; }

    // Every error of the list, in order (the list stays).
    std::vector<tZyUInt32> errorList() const
    {
        TZyVector<tZyUInt32> const& list = errors.getErrorList();
        return std::vector<tZyUInt32>(list.begin(), list.end());
    }

    CRecordingCore intel;
    CRecordingCore jacinto;
    CRecordingCore omap;
    CErrorMgr errors;
    CHeaderModuleHandler* handler = nullptr;
    tZyUInt32 delivered = 0;
    int emptyReports = 0;
    int handlerErrors = 0;
    std::string condition;
    bool sessionActive = true;
};

// A data container over its own pending bytes (version 1: no CRC).
class CContainer
{
public:
    enum
    {
        MODULE_HEADER = 2,
        FILE_DATA = 3,
        STREAM_DATA = 4
    };
    CContainer(int type, tZyUInt16 moduleId, tZyUInt16 block, std::string const& payload)
    {
        tZyUInt32 const n = static_cast<tZyUInt32>(payload.size());
        mStore.resize(n > 0 ? n : 1);
        mStore.appendData(payload.data(), n);
        mContainer.reset(new CSwdlDataContainer(1, static_cast<tZyUInt8>(type), 1, moduleId, block,
                                                mStore.createOffsetBuffer(0, n), 0));
    }
    CSwdlDataContainer const& get() const { return *mContainer; }

private:
    CSwdlOptimizedBuffer mStore;
    std::unique_ptr<CSwdlDataContainer> mContainer;
};

// The handler on the service thread "EvA", its writer thread in the table,
// the master's node "hu-master"; traces of the master's classes in the log.
class ModulesTest : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        setenv("HOSTNAME", "hu-master", 1);
        std::vector<fwtest::SThreadRow> rows = defaultRows();
        // The next context id after the default rows: one with a dispatcher.
        rows.push_back({"SwdlControlFileWriter", 9, fwtest::defaultParam(), ""});
        bringUp(rows);
        fwtest::setTraceLevels("SwdlControlRoot_", 0x62);
        CZySWDLFileAccessHelper::setRetryPauseMs(1);
        // The cases name the temporary files they expect: "0.file" first,
        // none of an earlier test's world still open under its name.
        CHeaderModuleHandler::resetTempNamesForTest();
        CFileBlockStreamer::closeOpenFilesForTest();
        mService = startEventThread("EvA");
        ASSERT_NE(32767, mService);
        inService(
            [this]
            {
                mHandler.reset(new CHeaderModuleHandler(&owner));
                owner.handler = mHandler.get();
            });
    }
    void TearDown() override
    {
        inService([this] { mHandler.reset(); });
        fwtest::FrameworkTest::TearDown();
    }

    void inService(std::function<void()> fn) { runIn(mService, std::move(fn)); }
    int logged(std::string const& needle) { return fwtest::countSlog(world(), needle); }
    std::string shm() { return world().nodeDir("local") + "/shm"; }
    CHeaderModuleHandler& handler() { return *mHandler; }

    // Each container as the diagnosis handler takes it: intake, then a round.
    void header(tZyUInt16 moduleId, tZyUInt16 blocks, std::string const& description)
    {
        take(CContainer(CContainer::MODULE_HEADER, moduleId, blocks, description),
             [this](CSwdlDataContainer const& c) { mHandler->createNewModule(c); });
    }
    void fileData(tZyUInt16 moduleId, tZyUInt16 block, std::string const& bytes)
    {
        take(CContainer(CContainer::FILE_DATA, moduleId, block, bytes),
             [this](CSwdlDataContainer const& c) { mHandler->addFileDataToModule(c); });
    }
    void streamData(tZyUInt16 moduleId, tZyUInt16 block, std::string const& bytes)
    {
        take(CContainer(CContainer::STREAM_DATA, moduleId, block, bytes),
             [this](CSwdlDataContainer const& c) { mHandler->addStreamDataToModule(c); });
    }
    void round()
    {
        inService([this] { mHandler->triggerCoreDelivery(); });
    }
    // The slave's creation answer for a module, as the core connection
    // hands it on after clearing its flag.
    void created(CRecordingCore& core, tZyUInt16 moduleId, tZyInt32 objectId)
    {
        core.pending = false;
        SGSwdl::DataObjectInfo info;
        info.objectId = objectId;
        info.moduleId = moduleId;
        inService([this, info] { mHandler->responseDataObjectCreated(info); });
    }
    void deleted(tZyUInt32 objectId)
    {
        inService([this, objectId] { mHandler->responseDataObjectDeleted(objectId); });
    }
    // The states of a module's records, "" when the module is gone.
    std::vector<int> states(tZyUInt16 moduleId)
    {
        std::vector<int> out;
        inService(
            [&]
            {
                CHeaderModule* const m = mHandler->findModule(moduleId);
                if (m != nullptr)
                {
                    for (SModuleDataObject const& r : m->getDataObjects())
                    {
                        out.push_back(static_cast<int>(r.state));
                    }
                }
            });
        return out;
    }
    bool moduleListed(tZyUInt16 moduleId)
    {
        bool listed = false;
        inService([&] { listed = mHandler->findModule(moduleId) != nullptr; });
        return listed;
    }

    CRecordingOwner owner;
    unsigned short mService = 32767;

private:
    void take(CContainer const& c, std::function<void(CSwdlDataContainer const&)> intake)
    {
        inService(
            [&]
            {
                intake(c.get());
                mHandler->triggerCoreDelivery();
            });
    }
    std::unique_ptr<CHeaderModuleHandler> mHandler;
};
} // namespace swdlmod
