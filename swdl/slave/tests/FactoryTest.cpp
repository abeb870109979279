// The job creator and the slave's factory: tags into job plans, through
// recording creators registered for every class but one.
#include "SwdlJobsTestSupport.hpp"
#include "TestJobs.hpp"

#include <swdl_slave/PSwdlDevCtrlConfig.hpp>

#include <swdl_common/ZySWDLEvents.hpp>
#include <swdl_common/ZySWDLJobClassTable.hpp>
#include <swdl_common/ZySWDLJobCreatorBase.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using swdljobs::CRecordingObject;
using swdljobs::CTestJob;
using swdljobs::fakeController;
using swdljobs::JobsTest;

struct SBuilt
{
    std::string className;
    std::string device1;
    std::string device2;
    std::string text;
    tZyUInt32 chipKind;
    tZyUInt32 flag;
    int jobCount; // of the object when the job was built
    CZySWDLJobBase* job;
};

std::mutex gLock;
std::vector<SBuilt> gBuilt;
std::atomic<bool> gRefuseErrorJob{false};

CZySWDLJobBase* record(char const* className, IZySWDLBaseData* o, SZySWDLJobArgs const& a)
{
    CZySWDLJobBase* const job = new CTestJob(o, [](CTestJob& j) { j.finish(0); });
    std::lock_guard<std::mutex> const guard(gLock);
    gBuilt.push_back({className, a.device1.getBuffer(), a.device2.getBuffer(), a.text.getBuffer(), a.chipKind, a.flag,
                      o->getJobCount(), job});
    return job;
}

// Every class of both families but "CZyJobIplUpdate", left unregistered.
char const* const kClasses[] = {
    "CZyJobFileCopy",
    "CZyJobDMBErase",
    "CZyJobDMBFlash",
    "CZyJobDMBVerify",
    "CZyJobSwdlRpmJob",
    "CZyJobInicUpdate",
    "CZyJobSiriusUpdate",
    "CZyJobOnOffController",
    "CZyJobEnvControl",
    "CZyJobDiagnosisController",
    "CZyJobNORFlashJacintoErase",
    "CZyJobNORFlashJacintoProgram",
    "CZyFlashJobErase",
    "CZyFlashJobProgram",
    "CZyJobCaymanHdDmbUpdate",
    "CZyJobSPIEepromProgram",
    "CZyJobFmVicsController",
    "CZyJobDeviceControl",
    "CZyJobIOCIdent",
    "CZyJobIOCErase",
    "CZyJobIOCProgram",
    "CZyJobIOCVerify",
    "CZyJobIOCActivateDeactivate",
    "CZyJobStartApp",
    "CZyJobNoOperation",
    "CZyJobUbloxGps",
    "CZyDelayJob",
    "CZyScriptJob",
    "CZyJobErase",
    "CZyJobDriveUpdate",
    "CSiriusXMFileReceive",
    "CSiriusXMFlashFile",
    "CZySaturnFileReceive",
    "CZySaturnFlashFile",
    "CZySaturnHDFlashFile",
    "CZySaturnDABFlashFile",
};
size_t const kClassCount = sizeof(kClasses) / sizeof(kClasses[0]);

template <size_t I> CZySWDLJobBase* recordAt(IZySWDLBaseData* o, CZySWDLDeviceController*, SZySWDLJobArgs const& a)
{
    return record(kClasses[I], o, a);
}

CZySWDLJobBase* recordError(IZySWDLBaseData* o, CZySWDLDeviceController*, SZySWDLJobArgs const& a)
{
    return gRefuseErrorJob.load() ? nullptr : record("CZyJobError", o, a);
}

template <size_t... I> void registerAll(std::index_sequence<I...>)
{
    (CZySWDLJobClassTable::add(kClasses[I], &recordAt<I>), ...);
}

class Factory : public JobsTest
{
protected:
    void SetUp() override
    {
        JobsTest::SetUp();
        registerAll(std::make_index_sequence<kClassCount>());
        CZySWDLJobClassTable::add("CZyJobError", &recordError);
        std::lock_guard<std::mutex> const guard(gLock);
        gBuilt.clear();
        gRefuseErrorJob.store(false);
    }
    std::vector<SBuilt> built()
    {
        std::lock_guard<std::mutex> const guard(gLock);
        return gBuilt;
    }
    // The jobs of an object with the tag (and "CPU"); deleted again.
    std::vector<SBuilt> plan(CRecordingObject& o, char const* tag)
    {
        {
            std::lock_guard<std::mutex> const guard(gLock);
            gBuilt.clear();
        }
        inService(
            [&]
            {
                CZySWDLJobCreatorBase creator(fakeController(), &CPSwdlDevCtrlConfig::createTemporary);
                std::vector<CZySWDLJobBase*> jobs;
                creator.createJob(tag, &o, fakeController(), jobs);
                EXPECT_EQ(built().size(), jobs.size()) << tag;
                for (CZySWDLJobBase* j : jobs)
                {
                    delete j;
                }
            });
        return built();
    }
};

TEST_F(Factory, TagsBecomeJobPlans)
{
    struct
    {
        char const* tag;
        char const* cpu; // null: no "CPU" parameter
        std::vector<std::string> classes;
    } const cases[] = {
        {"IOC", nullptr, {"CZyJobIOCErase", "CZyJobIOCProgram", "CZyJobIOCVerify"}},
        {"IOC_IDENTIFY", nullptr, {"CZyJobIOCIdent"}},
        {"IOC_ACTIVATE", nullptr, {"CZyJobIOCActivateDeactivate"}},
        {"IOC_MAIN", nullptr, {"CZyJobError"}},
        {"GATEWAY", nullptr, {"CZyJobError"}},
        {"GATEWAY_FLASH", nullptr, {"CZyJobIOCProgram"}},
        {"DVD", nullptr, {"CZyJobError", "CZyJobError"}},
        {"EEX", nullptr, {"CZyJobError", "CZyJobError", "CZyJobError"}},
        {"ADR1", nullptr, {"CZyJobError", "CZyJobError", "CZyJobError"}},
        {"FDC", nullptr, {"CZyJobError", "CZyJobError", "CZyJobError"}},
        {"MOSTFINALMODULE", nullptr, {"CZyJobError", "CZyJobError"}},
        {"MOSTINITMODULEX", nullptr, {"CZyJobError", "CZyJobError"}},
        {"FILE", nullptr, {"CZyJobFileCopy"}},
        {"FILEX", nullptr, {"CZyJobError"}},
        {"DMB", nullptr, {"CZyJobError"}},
        {"DMB_INITFLASH", nullptr, {"CZyJobDMBFlash"}},
        {"NOR_FLASH", "Jacinto", {"CZyJobNORFlashJacintoProgram"}},
        {"NOR_FLASH", "Omap", {"CZyFlashJobProgram"}},
        {"NOR_FLASH", nullptr, {"CZyFlashJobProgram"}},
        {"NOR_ERASE", "Jacinto", {"CZyJobNORFlashJacintoErase"}},
        {"NOR_VERIFY", nullptr, {"CZyJobError"}},
        {"HD_RADIO", nullptr, {"CZyJobCaymanHdDmbUpdate"}},
        {"HDX", nullptr, {"CZyJobCaymanHdDmbUpdate"}},
        {"CaymanDMB1", nullptr, {"CZyJobCaymanHdDmbUpdate"}},
        {"GPS", nullptr, {"CZyJobUbloxGps"}},
        {"SATURNHD_FLASH", nullptr, {"CZySaturnHDFlashFile"}},
        {"nor_flash", nullptr, {"CZyJobError"}},
    };
    for (auto const& c : cases)
    {
        CRecordingObject o("object", c.tag);
        if (c.cpu != nullptr)
        {
            TZyVector<SGSwdl::KeyValue> kv;
            kv.push_back(SGSwdl::KeyValue("CPU", c.cpu));
            o.setParameters(kv);
        }
        std::vector<SBuilt> const b = plan(o, c.tag);
        std::vector<std::string> names;
        for (SBuilt const& s : b)
        {
            names.push_back(s.className);
            // The counter reads the planned count before any job exists.
            EXPECT_EQ(static_cast<int>(c.classes.size()), s.jobCount) << c.tag;
        }
        EXPECT_EQ(c.classes, names) << c.tag << " " << (c.cpu != nullptr ? c.cpu : "-");
    }
    EXPECT_EQ(1, slog("[SWDL] Create job IOC_ERASE: tag=IOC, action=ERASE"));
    EXPECT_EQ(1, slog("[SWDL] Create job DVD_FLASH: tag=DVD, action=FLASH"));
    EXPECT_EQ(1, slog("Unknown actionTag: MAIN for tag IOC"));
    EXPECT_EQ(1, slog("[SWDL] FILEX is an unknown job tag"));
    EXPECT_EQ(1, slog("[SWDL] nor_flash is an unknown job tag"));
    EXPECT_EQ(1, slog("[SWDL] NOR job, CPU=Jacinto(patition=), action tag=FLASH"));
}

TEST_F(Factory, ExtraArgumentsOfTheRows)
{
    struct
    {
        char const* tag;
        char const* device1;
        char const* device2;
        tZyUInt32 chipKind;
        tZyUInt32 flag;
    } const cases[] = {
        {"HD_RADIO", "/dev/i2c/i2c_3/hd", "", 2, 1}, {"IBOC", "/dev/i2c/i2c_3/hd", "", 2, 1},
        {"CaymanHD", "/dev/i2c/i2c_3/hd", "", 2, 1}, {"CaymanDMB1", "/dev/spi20", "", 3, 1},
        {"GPS", "/dev/ser3", "/dev/ser3", 0, 0},     {"FIL", "", "", 0, 0},
    };
    for (auto const& c : cases)
    {
        CRecordingObject o("object", c.tag);
        std::vector<SBuilt> const b = plan(o, c.tag);
        ASSERT_EQ(1u, b.size()) << c.tag;
        EXPECT_EQ(c.device1, b[0].device1) << c.tag;
        EXPECT_EQ(c.device2, b[0].device2) << c.tag;
        EXPECT_EQ("", b[0].text) << c.tag;
        EXPECT_EQ(c.chipKind, b[0].chipKind) << c.tag;
        EXPECT_EQ(c.flag, b[0].flag) << c.tag;
    }
}

TEST_F(Factory, AnUnregisteredClassGivesTheErrorJob)
{
    CRecordingObject o("object", "IPL");
    std::vector<SBuilt> const b = plan(o, "IPL");
    ASSERT_EQ(1u, b.size());
    EXPECT_EQ("CZyJobError", b[0].className);
    EXPECT_EQ(1, slog("[SWDL] Cannot creat job for IPL!"));
}

TEST_F(Factory, WithoutAnErrorJobTheObjectReportsAtOnce)
{
    class CResult : public IZySWDLDataObjectProgressEventConsumer
    {
    public:
        void processEvent(CZySWDLDataObjectProgressEvent const& e) override
        {
            code.store(e.getData().errorCode);
            ++seen;
        }
        std::atomic<int> seen{0};
        std::atomic<int> code{-1};
    };
    std::unique_ptr<CResult> result;
    inService(
        [&]
        {
            result.reset(new CResult);
            CZySWDLDataObjectProgressEvent::addListener(*result);
        });
    gRefuseErrorJob.store(true);
    CRecordingObject o("object", "FILEX");
    EXPECT_TRUE(plan(o, "FILEX").empty());
    EXPECT_EQ(1, slog("[SWDL Core] PANIC: JobCeatorBase could not even create ErrorJob!!!!"));
    EXPECT_EQ(0u, o.getJobCount());
    ASSERT_TRUE(fwtest::waitUntil([&] { return result->seen.load() == 1; }));
    EXPECT_EQ(0x120E, result->code.load());

    inService([&] { result.reset(); });
}

class CJobOrder : public IZySWDLJobAddedEventConsumer
{
public:
    void processEvent(CZySWDLJobAddedEvent const& e) override
    {
        order.push_back(e.getData());
        ++seen;
    }
    std::vector<CZySWDLJobBase*> order;
    std::atomic<int> seen{0};
};

TEST_F(Factory, JobsArePostedInPlanOrderAndTmpTagsTakeTheName)
{
    std::unique_ptr<CJobOrder> consumer;
    std::unique_ptr<CZySWDLJobCreatorBase> creator;
    CRecordingObject ioc("ioc", "IOC");
    CRecordingObject script("SCR_01.sh", "tmpXYZ");
    CRecordingObject shortName("NOP", "tmp");
    CRecordingObject upper("SCR_01.sh", "Tmp");
    inService(
        [&]
        {
            consumer.reset(new CJobOrder);
            CZySWDLJobAddedEvent::addListener(*consumer);
            creator.reset(new CZySWDLJobCreatorBase(fakeController(), &CPSwdlDevCtrlConfig::createTemporary));
            CZySWDLDataObjectAddedEvent::addListener(*creator);
            for (IZySWDLBaseData* o :
                 {static_cast<IZySWDLBaseData*>(&ioc), static_cast<IZySWDLBaseData*>(&script),
                  static_cast<IZySWDLBaseData*>(&shortName), static_cast<IZySWDLBaseData*>(&upper)})
            {
                CZySWDLDataObjectAddedEvent::create(o)->send();
            }
        });
    ASSERT_TRUE(fwtest::waitUntil([&] { return consumer->seen.load() == 6; }));
    std::vector<SBuilt> const b = built();
    std::vector<std::string> names;
    // Posted in the order built.
    ASSERT_EQ(b.size(), consumer->order.size());
    for (size_t i = 0; i < b.size(); ++i)
    {
        names.push_back(b[i].className);
        EXPECT_EQ(b[i].job, consumer->order[i]) << i;
    }
    EXPECT_EQ((std::vector<std::string>{"CZyJobIOCErase", "CZyJobIOCProgram", "CZyJobIOCVerify", "CZyScriptJob",
                                        "CZyJobNoOperation", "CZyJobError"}),
              names);
    EXPECT_EQ(1, slog("[SWDL] Create job SCR_01: tag=SCR, action=01"));
    EXPECT_EQ(1, slog("[SWDL] Create job NOP: tag=NOP, action="));
    EXPECT_EQ(1, slog("[SWDL] Tmp is an unknown job tag"));
    inService(
        [&]
        {
            for (size_t i = 0; i < consumer->order.size(); ++i)
            {
                delete consumer->order[i];
            }
            creator.reset();
            consumer.reset();
        });
}
} // namespace
