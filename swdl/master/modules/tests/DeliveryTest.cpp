// Delivery rounds against recording core connections: which object goes to
// which core and when, the Jacinto budget, execution conditions and the
// slaves' answers.
#include "ModulesTestSupport.hpp"

#include <filesystem>

namespace
{
using namespace swdlmod;

class Delivery : public ModulesTest
{
protected:
    // A module of one stream container.
    void streamModule(tZyUInt16 id, std::string const& description, std::string const& bytes)
    {
        header(id, 1, description);
        streamData(id, 1, bytes);
    }
    tZyUInt32 heldBytes(tZyUInt16 moduleId)
    {
        tZyUInt32 n = 0;
        inService(
            [&]
            {
                for (SModuleDataObject const& r : handler().findModule(moduleId)->getDataObjects())
                {
                    n += r.dataObject.data.getSize();
                }
            });
        return n;
    }
};

TEST_F(Delivery, OneCreationRequestAtATimeForIntelAndOmapAndPerCore)
{
    streamModule(1, "Name=i;CPU=Intel;", "intel");
    streamModule(2, "Name=o;CPU=Omap;", "omap");
    EXPECT_EQ(1, owner.intel.count());
    EXPECT_EQ(0, owner.omap.count());
    EXPECT_EQ(1u, heldBytes(1)); // the request carried the data
    round();
    EXPECT_EQ(0, owner.omap.count());
    created(owner.intel, 1, 0x11);
    ASSERT_EQ(1, owner.omap.count());
    EXPECT_EQ("omap", bytesOf(owner.omap.requests()[0].object.data));

    // A core whose connection has a request outstanding gets nothing.
    owner.jacinto.pending = true;
    streamModule(3, "Name=j;CPU=Jacinto;", "jacinto");
    EXPECT_EQ(0, owner.jacinto.count());
    owner.jacinto.pending = false;
    round();
    EXPECT_EQ(1, owner.jacinto.count());
}

TEST_F(Delivery, AFinishedModuleSetsTheConditionOfTheModulesThatWait)
{
    streamModule(1, "Name=late;CPU=Intel;ExecutionCondition=phase2;", "late");
    streamModule(2, "Name=first;CPU=Omap;SetExecutionCondition=phase2;", "first");
    EXPECT_EQ(0, owner.intel.count());
    EXPECT_EQ(1, owner.omap.count());
    created(owner.omap, 2, 0x22);
    EXPECT_EQ(0, owner.intel.count());
    deleted(0x22);
    EXPECT_EQ("phase2", owner.condition);
    EXPECT_EQ(1, owner.intel.count());
    EXPECT_EQ(0, owner.emptyReports); // "late" matches the new condition
}

TEST_F(Delivery, OnlyThePassedCheckReleasesTheModulesHeldForIt)
{
    // A module of the download under check cannot open the condition, with
    // or without a counter; the modules held for it stay.
    streamModule(1, "Name=late;CPU=Intel;ExecutionCondition=ProcessAfterCheckMemory;", "late");
    streamModule(2, "Name=a;CPU=Omap;SetExecutionCondition=ProcessAfterCheckMemory;", "a");
    created(owner.omap, 2, 0x22);
    deleted(0x22);
    streamModule(3, "Name=b;CPU=Omap;SetExecutionCondition=ProcessAfterCheckMemory;SetConditionCounter=1;", "b");
    created(owner.omap, 3, 0x23);
    deleted(0x23);
    EXPECT_EQ("", owner.condition);
    EXPECT_EQ(0, owner.intel.count());
    EXPECT_EQ(2, logged("may not set the execution condition ProcessAfterCheckMemory"));
    // The passed check does.
    owner.condition = "ProcessAfterCheckMemory";
    round();
    EXPECT_EQ(1, owner.intel.count());
}

TEST_F(Delivery, AConditionCounterWaitsForItsLastModule)
{
    streamModule(1, "Name=late;CPU=Intel;ExecutionCondition=phase2;", "late");
    streamModule(2, "Name=a;CPU=Jacinto;SetExecutionCondition=phase2;SetConditionCounter=2;", "a");
    streamModule(3, "Name=b;CPU=Jacinto;SetExecutionCondition=phase2;SetConditionCounter=2;", "b");
    created(owner.jacinto, 2, 0x22);
    deleted(0x22);
    EXPECT_EQ("", owner.condition);
    EXPECT_EQ(0, owner.intel.count());
    ASSERT_EQ(2, owner.jacinto.count());
    created(owner.jacinto, 3, 0x23);
    deleted(0x23);
    EXPECT_EQ("phase2", owner.condition);
    EXPECT_EQ(1, owner.intel.count());
}

TEST_F(Delivery, TheJacintoBudget)
{
    tZyUInt32 const limit = 41943040;
    // One byte above the budget: refused in every round, never sent.
    streamModule(1, "Name=big;CPU=Jacinto;", std::string(limit + 1, 'x'));
    EXPECT_EQ(std::vector<tZyUInt32>{0x3019}, owner.errorList());
    round();
    EXPECT_EQ((std::vector<tZyUInt32>{0x3019, 0x3019}), owner.errorList());
    EXPECT_EQ(std::vector<int>{SModuleDataObject::READY}, states(1));
    EXPECT_EQ(0, owner.jacinto.count());

    // The whole budget is sent; the one too big stays behind.
    streamModule(2, "Name=full;CPU=Jacinto;", std::string(limit, 'y'));
    ASSERT_EQ(1, owner.jacinto.count());
    EXPECT_EQ(limit, owner.jacinto.requests()[0].object.data.getSize());

    // An object in processing counts, with the new one, against the budget.
    owner.jacinto.pending = false;
    streamModule(3, "Name=more;CPU=Jacinto;", std::string(limit, 'z'));
    EXPECT_EQ(1, owner.jacinto.count());
    EXPECT_EQ(1, logged("We have to block more (3h) because size 41943040 fits not to jacinto enviroment - wait"));
    created(owner.jacinto, 2, 0x30);
    ASSERT_EQ(2, owner.jacinto.count());
    EXPECT_EQ('z', owner.jacinto.requests()[1].object.data.getData()[0]);

    // Above the slaves' base default of 8000000 bytes, the same rules.
    streamModule(4, "Name=mid;CPU=Jacinto;", std::string(8000001, 'm'));
    EXPECT_EQ(2, owner.jacinto.count());
    created(owner.jacinto, 3, 0x31);
    ASSERT_EQ(3, owner.jacinto.count());
    EXPECT_EQ(8000001u, owner.jacinto.requests()[2].object.size);
}

TEST_F(Delivery, ACoreThatCannotBeReachedKeepsTheObjectReady)
{
    owner.intel.isConnected = false;
    streamModule(1, "Name=i;CPU=Intel;", "intel");
    EXPECT_EQ(std::vector<tZyUInt32>{0x3013}, owner.errorList());
    EXPECT_EQ(std::vector<int>{SModuleDataObject::READY}, states(1));
    EXPECT_EQ(1, logged("Could NOT send request to CORE_INTEL CPU: core not connected!"));

    // A refused request is a failure too.
    owner.intel.isConnected = true;
    owner.intel.result = -1;
    round();
    EXPECT_EQ((std::vector<tZyUInt32>{0x3013, 0x3013}), owner.errorList());
    EXPECT_EQ(std::vector<int>{SModuleDataObject::READY}, states(1));

    owner.intel.pending = false;
    owner.intel.result = 3;
    round();
    EXPECT_EQ(std::vector<int>{SModuleDataObject::SENT}, states(1));
}

TEST_F(Delivery, AModuleNoCoreTakesIsDroppedSoTheDownloadCanEnd)
{
    streamModule(1, "Name=a;CPU=Arm;", "arm");
    streamModule(2, "Name=b;", "none");
    EXPECT_EQ((std::vector<tZyUInt32>{0x120D, 0x120C}), owner.errorList());
    EXPECT_FALSE(moduleListed(1));
    EXPECT_FALSE(moduleListed(2));
    EXPECT_EQ(0, owner.intel.count() + owner.jacinto.count() + owner.omap.count());
    bool finished = false;
    inService([&] { finished = handler().isConditionFinished(); });
    EXPECT_TRUE(finished);
}

TEST_F(Delivery, EveryStreamObjectHasItsOwnAddress)
{
    header(1, 3, "Name=s;CPU=Jacinto;Address=100;");
    std::string const block(16, 's');
    streamData(1, 1, block);
    streamData(1, 2, block);
    streamData(1, 3, block);
    created(owner.jacinto, 1, 0x41);
    created(owner.jacinto, 1, 0x42);
    std::vector<SRequest> const r = owner.jacinto.requests();
    ASSERT_EQ(3u, r.size());
    EXPECT_EQ("100", param(r[0].object.parameters, "Address"));
    EXPECT_EQ("110", param(r[1].object.parameters, "Address"));
    EXPECT_EQ("120", param(r[2].object.parameters, "Address"));
    EXPECT_EQ("s", param(r[2].object.parameters, "Name"));
    std::string address;
    inService([&] { address = text(handler().findModule(1)->getValue("Address")); });
    EXPECT_EQ("100", address);
}

TEST_F(Delivery, ACollectingModuleSendsOneObjectWhenItsLastContainerIsIn)
{
    header(1, 3, "Name=c;CPU=Intel;CollectBeforeProcessing=yes;");
    streamData(1, 1, "aa");
    streamData(1, 2, "bbb");
    EXPECT_EQ(std::vector<int>{SModuleDataObject::COLLECTING}, states(1));
    EXPECT_EQ(0, owner.intel.count());
    streamData(1, 3, "c");
    std::vector<SRequest> const r = owner.intel.requests();
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ("aabbbc", bytesOf(r[0].object.data));
    EXPECT_EQ(6u, r[0].object.size);
}

TEST_F(Delivery, CreationAnswers)
{
    header(1, 2, "Name=two;CPU=Omap;");
    streamData(1, 1, "one");
    streamData(1, 2, "two");
    created(owner.omap, 1, 0x51);
    EXPECT_EQ((std::vector<int>{SModuleDataObject::CREATED, SModuleDataObject::SENT}), states(1));
    std::string name;
    tZyInt32 id = 0;
    tZyUInt32 held = 1;
    inService(
        [&]
        {
            SModuleDataObject const& r = handler().findModule(1)->getDataObjects().front();
            name = text(r.dataObject.name);
            id = r.objectId;
            held = r.dataObject.data.getSize() + r.dataObject.parameters.size();
        });
    EXPECT_EQ("two", name);
    EXPECT_EQ(0x51, id);
    EXPECT_EQ(0u, held);

    // An answer no record waits for.
    created(owner.omap, 9, 0x52);
    EXPECT_EQ(std::vector<tZyUInt32>{0x3020}, owner.errorList());
    EXPECT_EQ(1, owner.handlerErrors);

    // The slave created nothing: the record goes, the next object follows.
    header(2, 1, "Name=f;CPU=Intel;");
    fileData(2, 1, "file");
    created(owner.omap, 1, -1);
    EXPECT_EQ((std::vector<tZyUInt32>{0x3020, 0x3013}), owner.errorList());
    EXPECT_EQ(std::vector<int>{SModuleDataObject::CREATED}, states(1));
    ASSERT_TRUE(fwtest::waitUntil([&] { return owner.intel.count() == 1; }));
    created(owner.intel, 2, -1);
    EXPECT_FALSE(moduleListed(2)); // complete and empty
    EXPECT_TRUE(fwtest::waitUntil([&] { return !std::filesystem::exists(shm() + "/0.file"); }));
}

TEST_F(Delivery, DeletionsEndRecordsAndModules)
{
    header(1, 2, "Name=two;CPU=Omap;");
    streamData(1, 1, "one");
    streamData(1, 2, "two");
    created(owner.omap, 1, 0x61);
    created(owner.omap, 1, 0x62);
    deleted(0x61);
    EXPECT_TRUE(moduleListed(1));
    EXPECT_EQ(0u, owner.delivered);
    deleted(0x99); // unknown: nothing changes
    EXPECT_TRUE(moduleListed(1));
    EXPECT_EQ(0, owner.emptyReports);
    deleted(0x62);
    EXPECT_FALSE(moduleListed(1));
    EXPECT_EQ((18u + 9u) + (3u + 9u) + (3u + 9u), owner.delivered);
    EXPECT_EQ(1, owner.emptyReports);
    EXPECT_TRUE(owner.errorList().empty());
}

TEST_F(Delivery, ClearingTheModulesDeletesTheFilesTheMasterNamed)
{
    std::filesystem::create_directories(shm());
    header(1, 2, "Name=a;CPU=Intel;");
    fileData(1, 1, "part");
    header(2, 2, "Name=b;CPU=Omap;SourcePath=/dev/shmem/given.bin;");
    fileData(2, 1, "part");
    ASSERT_TRUE(fwtest::waitUntil([&] { return std::filesystem::exists(shm() + "/given.bin"); }));
    inService([&] { handler().clearModules(); });
    EXPECT_TRUE(handler().getModules().empty());
    EXPECT_TRUE(fwtest::waitUntil([&] { return !std::filesystem::exists(shm() + "/0.file"); }));
    EXPECT_EQ(1, logged("clearModules: delete /dev/shmem/0.file"));
    EXPECT_EQ(0, logged("clearModules: delete /dev/shmem/given.bin"));
}
} // namespace
