#ifndef SWDL_MODULES_HEADERMODULEHANDLER_HPP
#define SWDL_MODULES_HEADERMODULEHANDLER_HPP

// The modules of a download and their delivery to the cores. The diagnosis
// handler hands in the data containers in stream order: a module header
// makes a module, file data go to a temporary file in "/dev/shmem" (written
// on the thread "SwdlControlFileWriter"), stream data become data objects
// in memory. Each delivery round sends ready objects to the slave that the
// module's "CPU" names: at most one creation request at a time to the
// Jacinto core and one to the Intel and OMAP cores together, within the
// Jacinto budget and in the order of the execution conditions. The slaves'
// answers move the objects on; the last deletion of a module removes it.
//
// Everything runs in the thread that constructed the handler; a closed file
// comes back only as the file-closed event.
#include <swdl_modules/FileClosedEvent.hpp>
#include <swdl_modules/HeaderModule.hpp>

#include <swdl_master/PSwdlDevCtrlConfig.hpp>

#include <runtime/ZyJobExecutor.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

class CSwdlDataContainer;
class IHeaderModuleOwner;

struct SConditionCounter
{
    CZyString condition; // the "SetExecutionCondition" value
    tZyUInt32 target;    // finished modules needed ("SetConditionCounter")
    tZyUInt32 count;     // finished so far
};

class CHeaderModuleHandler : public IFileClosedEventConsumer
{
public:
    // A given "SourcePath" the master writes must lie below this and be at
    // most kMaxSourcePath bytes long.
    static char const* const sTempDir; // "/dev/shmem/"
    static tZyUInt32 const kMaxSourcePath = 255;

    explicit CHeaderModuleHandler(IHeaderModuleOwner* root);
    ~CHeaderModuleHandler() override;
    CHeaderModuleHandler(CHeaderModuleHandler const&) = delete;
    CHeaderModuleHandler& operator=(CHeaderModuleHandler const&) = delete;

    // Intake, once per container in stream order.
    void createNewModule(CSwdlDataContainer const& container);
    // 0 when no module has the container's ModuleID, else 1.
    tZyUInt32 addFileDataToModule(CSwdlDataContainer const& container);
    // 1 when the module is skipped, else 0.
    tZyUInt32 addStreamDataToModule(CSwdlDataContainer const& container);
    // "/dev/shmem/<n>.file", n counting from 0 in the process.
    CZyString getNewTempSourcePathForFile();

    CHeaderModule* findModule(tZyUInt16 moduleId) const;
    CHeaderModule* findModuleAwaitingSelection() const;
    // No module (left) that matches the current execution condition.
    bool isConditionFinished() const;
    // Forgets every module; the temporary files the master named are deleted.
    void clearModules();

    // Delivery.
    void triggerCoreDelivery();
    // 1 when sent or waiting, 0 on failure.
    tZyUInt32 sendToRightCore(tZyUInt32 moduleIndex, SModuleDataObject& record);
    tZyUInt32 getCurrentlyProcessedJacintoBytes() const;
    bool checkSetExecutionCondition(CHeaderModule* module);

    // The slaves' answers (through the object-status relay).
    void responseDataObjectCreated(SGSwdl::DataObjectInfo const& info);
    bool addInModuleContext(SGSwdl::DataObjectInfo const& info);
    void responseDataObjectDeleted(tZyUInt32 objectId);
    void processFileClosedEvent(CFileClosedEvent const& event) override;

    TZyVector<CHeaderModule*> const& getModules() const { return mModules; }
    // Whether a given "SourcePath" may be written by the master.
    static bool isAcceptedSourcePath(CZyString const& path);
    // The temporary names start again at "0.file", as in a new process (a
    // test process, while no handler runs).
    static void resetTempNamesForTest();

private:
    // The core type a "CPU" value names, 0 for none.
    static tZyUInt32 coreTypeOf(CZyString const& cpu);
    // A new stream record of module with its own "Address" (the header's
    // value plus the bytes of the module's earlier stream containers).
    SModuleDataObject makeStreamRecord(CHeaderModule& module) const;
    // Destroys modules[index] and takes it out of the list.
    void removeModule(tZyUInt32 index);
    // A creation request to the Intel or the OMAP core is unanswered.
    bool otherCoresBusy() const;
    // Queues the delete job of a file record's file.
    void deleteFileOf(CHeaderModule const& module);
    void queue(CZyJob* job);

    TZyVector<CHeaderModule*> mModules;
    CZyJobExecutor mFileWriter;
    IHeaderModuleOwner* mRoot;
    CPSwdlDevCtrlConfig mConfig;
    TZyVector<SConditionCounter> mConditionCounters;
};

#endif
