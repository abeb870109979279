// The object-status relay: errors, deletions on the reporting core and the
// module handler's records.
#include "ModulesTestSupport.hpp"

#include <swdl_modules/DiagnosisUpdControl.hpp>

namespace
{
using namespace swdlmod;

// Feeds hand-built object reports to the relay and checks the outcome in the recording cores'
// requests, the module records, the error list and the log. Each call runs through inService on a
// temporary CDiagnosisUpdControl over the fixture's owner, so whatever lasts from one report to
// the next lives outside that object. Tests that need a record first call createdObject and then
// report the same object id. The core index passed along selects where a deletion goes.
class Relay : public ModulesTest
{
protected:
    void status(SGSwdl::DataObjectInfo const& info, tZyUInt32 core)
    {
        inService([&] { CDiagnosisUpdControl(&owner).informationCurrentObjectStatus(info, core, 5); });
    }
    static SGSwdl::DataObjectInfo info(tZyInt32 objectId, bool finished, bool deleted, tZyUInt16 error = 0)
    {
        SGSwdl::DataObjectInfo i;
        i.objectId = objectId;
        i.name = "boot";
        i.moduleId = 1;
        i.finished = finished;
        i.deleted = deleted;
        i.errorCode = error;
        return i;
    }
    // Module 1 for core with one created stream object 0x77.
    void createdObject(char const* cpu, CRecordingCore& core)
    {
        header(1, 1, std::string("Name=boot;CPU=") + cpu + ";");
        streamData(1, 1, "abc");
        created(core, 1, 0x77);
    }
};

TEST_F(Relay, FinishedDeletesOnTheReportingCoreAndWinsOverDeleted)
{
    createdObject("Jacinto", owner.jacinto);
    // Both flags are set on purpose: finished is handled first, so a delete request goes out and
    // the record stays. Had deleted won, the record would already be gone.
    status(info(0x77, true, true), 1);
    std::vector<SRequest> const r = owner.jacinto.requests();
    // Request 0 is the creation request from createdObject, so the deletion is found at index 1.
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ("delete", r[1].kind);
    EXPECT_EQ(0x77u, r[1].objectId);
    EXPECT_EQ(1u, states(1).size()); // the record waits for the slave's deletion
    EXPECT_EQ(1, logged("Jacinto job with OID=77h finished, no error"));

    // The slave's deletion report ends the record and the module.
    status(info(0x77, false, true), 1);
    EXPECT_FALSE(moduleListed(1));
    EXPECT_EQ(1, owner.emptyReports);
    EXPECT_TRUE(owner.errorList().empty());

    // Index 0 is the Intel core, 2 the OMAP core.
    status(info(0x78, true, false), 0);
    // Objects 0x78 and 0x79 belong to no module record; the reporting index alone decides which
    // core gets the deletion.
    status(info(0x79, true, false), 2);
    ASSERT_EQ(1, owner.intel.count());
    EXPECT_EQ(0x78u, owner.intel.requests()[0].objectId);
    ASSERT_EQ(1, owner.omap.count());
    EXPECT_EQ(0x79u, owner.omap.requests()[0].objectId);
}

TEST_F(Relay, AnErrorIsRecordedWithItsMetadataAndCoreName)
{
    SGSwdl::DataObjectInfo i = info(0x77, false, false, 0x3016);
    i.parameters.push_back(SGSwdl::KeyValue("A", "1"));
    i.parameters.push_back(SGSwdl::KeyValue("B", "2"));
    status(i, 1);
    EXPECT_EQ(std::vector<tZyUInt32>{0x3016}, owner.errorList());
    EXPECT_EQ(1, logged("[SWDL_DIAG] Error 0x3016 occured during update, OID=77h, MID=1h - boot CPU source is: "
                        "Jacinto! metaData: A=1;B=2;"));
    EXPECT_EQ(0, owner.jacinto.count()); // a progress report deletes nothing
}

TEST_F(Relay, WithoutASessionNothingIsDeletedButTheErrorIsKept)
{
    createdObject("Intel", owner.intel);
    // Cleared only after createdObject, so that the creation request and the record exist before
    // the reports arrive.
    owner.sessionActive = false;
    status(info(0x77, true, false, 0x3016), 0);
    status(info(0x77, false, true), 0);
    EXPECT_EQ(1, owner.intel.count()); // the creation request only
    // The deleted report would otherwise have ended the record; without a session it stays as it
    // was.
    EXPECT_EQ(std::vector<int>{SModuleDataObject::CREATED}, states(1));
    EXPECT_EQ(std::vector<tZyUInt32>{0x3016}, owner.errorList());
}

TEST_F(Relay, AnUnknownCoreIndexIsWarnedTwiceAndDeletesNothing)
{
    // Index 3 is one past the last known core, 2 for OMAP.
    status(info(0x77, true, false), 3);
    EXPECT_EQ(1, logged("[SWDL DIAG] We are called from an unknown CPU - cannot remove data object later!"));
    EXPECT_EQ(1, logged("Don't know where to send reqDeleteDataObject. OID=77h. SWDL will continue."));
    EXPECT_EQ(0, owner.intel.count() + owner.jacinto.count() + owner.omap.count());
}

TEST_F(Relay, ACreationAnswerReachesTheModuleHandler)
{
    header(1, 1, "Name=boot;CPU=Omap;");
    streamData(1, 1, "abc");
    owner.omap.pending = false;
    SGSwdl::DataObjectInfo i = info(0x55, false, false);
    // Index 2 matches the CPU=Omap of the header, the core that was asked to create the object.
    inService([&] { CDiagnosisUpdControl(&owner).responseDataObjectCreated(i, 2); });
    EXPECT_EQ(std::vector<int>{SModuleDataObject::CREATED}, states(1));
}
} // namespace
