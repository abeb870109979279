// The request executor on an event thread: reports arrive as worker events
// through its dispatcher, its devctls go to zydrv-standin, and its owner and
// attribute sink are recording objects.
#include <discctl/CGOptDriveIntReqExecutor.hpp>
#include <discctl/InterfaceNames.hpp>

#include <testkit/FrameworkTest.hpp>

#include <devsim/test/Host.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using fwtest::FrameworkTest;

namespace
{
namespace D = DSYSOpticalDriveCtrl;
typedef CGOptDriveIntReqExecutor X;

char const* executorMountPoint(char const* name)
{
    return std::strcmp(name, "discmechd") == 0 ? "/srv/zydrv0" : name;
}

// The owner's and the sink's calls, but the mapping (which every report runs).
class CRecorder : public IGOptDriveIntExecutorOwner, public IGOptDriveIntAttributeSink
{
public:
    void processMappingState() override { ++maps; }
    bool isLoadToPickup() const override { return loadToPickup; }
    bool isAllowInsert() const override { return allowInsert; }
    DriveErrorList& driveErrorList() override { return errors; }
    CGSysOptDriveIntFSM* stateMachine() override { return nullptr; }

    void setDriveInformation(D::DriveInformation const& info) override
    {
        calls.push_back("drive:" + std::to_string(info.driveType));
    }
    void setTemperature(tZyInt32 t) override { calls.push_back("temp:" + std::to_string(t)); }
    void setLaserDiodeOn(bool on) override { calls.push_back(on ? "diode:1" : "diode:0"); }
    void invalidate(tZyUInt32 id) override { calls.push_back(std::string("inv:") + discctl::updateIdName(id)); }
    void publishDriveErrors(DriveErrorList& list) override
    {
        std::string line = list.isValid() ? "errors:" : "errors:invalid";
        for (tZyUInt32 e : list.errors())
            line += std::to_string(e) + ",";
        calls.push_back(line);
    }

    bool loadToPickup = true;
    bool allowInsert = true;
    DriveErrorList errors;
    std::vector<std::string> calls;
    int maps = 0;
};

template <class E, class P> void post(P const& payload)
{
    (new E(payload))->send(CZyThread::currentContextID());
}

class CRecorder;
typedef std::function<void(X&, CRecorder&)> tStep;

tStep driveType(tZyUInt32 type)
{
    return [type](X&, CRecorder&)
    {
        D::DriveInformation info;
        info.driveType = D::DriveType(type);
        post<CGDriveInfoEvent>(info);
    };
}
// statuses: D disc in, E empty, U unknown, one letter a slot.
tStep slots(char const* statuses, int current, int count = -1)
{
    return [=](X&, CRecorder&)
    {
        SlotInfo s = {};
        s.numberOfSlots = static_cast<tZyUInt8>(count >= 0 ? count : static_cast<int>(std::strlen(statuses)));
        s.currentSlot = static_cast<tZyUInt8>(current + 1);
        for (size_t i = 0; i < std::strlen(statuses) && i < SlotInfo::kMaxSlots; ++i)
            s.slotStatus[i] = statuses[i] == 'D'   ? SLOT_STATUS_DISCIN
                              : statuses[i] == 'E' ? SLOT_STATUS_EMPTY
                                                   : SLOT_STATUS_UNKNOWN;
        post<CGSlotInfoEvent>(s);
    };
}
tStep mech(EMechanicalStatus m)
{
    return [m](X&, CRecorder&) { post<CGMechanicalStatusEvent>(m); };
}
tStep disc(EDiscStatus d)
{
    return [d](X&, CRecorder&) { post<CGDiscStatusEvent>(d); };
}
tStep door(EDoorStatus d)
{
    return [d](X&, CRecorder&) { post<CGDoorStatusEvent>(d); };
}
tStep error(tZyUInt32 e)
{
    return [e](X&, CRecorder&) { post<CGErrorCodeEvent>(EWorkerErrorCode(e)); };
}
tStep request(D::UpdateIdEnum r, int slot)
{
    return [r, slot](X& x, CRecorder&) { x.onScheduleRequest(r, slot); };
}

class ReqExecutorTest : public FrameworkTest
{
protected:
    void SetUp() override
    {
        auto rows = defaultRows();
        rows.push_back({"ExecThread", 9, execParam(5000), ""});
        rows.push_back({"ShortThread", 10, execParam(2000), ""});
        bringUp(rows);
        world().enableSlog("local");
        ASSERT_TRUE(fwtest::setTraceLevel("sys_media_optdriveint_CGOptDriveIntReqExecutor", "srv", 0xFF));
        ASSERT_TRUE(
            fwtest::setTraceLevel("sys_media_optdriveint_CGOptDriveIntReqExecutor", "processWorkerEvent", 0xFF));
        savedMount = CZyIODevice::spDeviceIO2MountPointFunc;
        CZyIODevice::spDeviceIO2MountPointFunc = &executorMountPoint;
        host.reset(new devsim::test::HostProcess(world(), "local", {"zydrv-standin"}));
        ASSERT_TRUE(host->ready());
        thread = startEventThread("ExecThread");
        ASSERT_NE(32767, thread);
    }
    void TearDown() override
    {
        runIn(thread, [this] { executor.reset(); });
        host.reset();
        CZyIODevice::spDeviceIO2MountPointFunc = savedMount;
        FrameworkTest::TearDown();
    }
    static ZyOSTypes::SZyThreadParam execParam(std::uint32_t limitMs)
    {
        ZyOSTypes::SZyThreadParam p = fwtest::defaultParam();
        p.watchdogLimit = limitMs;
        return p;
    }

    // A fresh executor and recorder, then each step, each one's events
    // handled before the next.
    void run(std::vector<tStep> const& steps)
    {
        runIn(thread,
              [this]
              {
                  executor.reset();
                  recorder.reset(new CRecorder);
                  executor.reset(new X(*recorder, *recorder));
              });
        for (tStep const& s : steps)
        {
            runIn(thread, [&] { s(*executor, *recorder); });
            runIn(thread, [] {});
        }
    }
    void in(std::function<void(X&, CRecorder&)> fn)
    {
        runIn(thread, [&] { fn(*executor, *recorder); });
    }
    void ask(std::string const& line) { ASSERT_EQ("ok", host->command(line)) << line; }

    // The loader commands in the stand-in's log since the last call.
    std::vector<std::string> commands()
    {
        std::vector<std::string> found;
        std::ifstream in(devsim::test::logPath(world(), "local", "zydrv-standin"));
        std::string line;
        size_t n = 0;
        while (std::getline(in, line))
        {
            size_t const at = line.find("devctl /srv/zydrv0 DCMD_ZYDRV_");
            if (at == std::string::npos || n++ < mSeen)
                continue;
            std::string cmd = line.substr(at + 30);
            cmd = cmd.substr(0, cmd.find(" size="));
            size_t const data = line.find("data=");
            if (data != std::string::npos && data + 5 < line.size())
                cmd += ":" + line.substr(data + 5);
            found.push_back(cmd);
        }
        mSeen = n;
        return found;
    }
    int slog(std::string const& text) { return fwtest::countSlog(world(), text); }

    std::unique_ptr<devsim::test::HostProcess> host;
    std::unique_ptr<X> executor;
    std::unique_ptr<CRecorder> recorder;
    CZyIODevice::tMountPointFunc savedMount = nullptr;
    unsigned short thread = 32767;
    size_t mSeen = 0;
};

typedef std::vector<std::string> tLines;
} // namespace

TEST_F(ReqExecutorTest, RequestsAndReportsSendTheirCommands)
{
    struct SCase
    {
        char const* what;
        std::vector<tStep> steps;
        tLines commands;
        int pending;
    } const cases[] = {
        {"select of the current occupied slot loads once",
         {driveType(2), slots("DEE", 0), disc(DISC_STATUS_NO_DISC), mech(MECHANICAL_STATUS_STEADY),
          request(D::UPD_ID_requestSelect, 0), door(DOOR_STATUS_CLOSED)},
         {"LOAD"},
         -1},
        {"no load without the option",
         {driveType(2), slots("DEE", 0), disc(DISC_STATUS_NO_DISC), mech(MECHANICAL_STATUS_STEADY),
          [](X&, CRecorder& r) { r.loadToPickup = false; }, request(D::UPD_ID_requestSelect, 0)},
         {},
         -1},
        {"insert waits while changing slot, and while loading without a mechanical error",
         {driveType(2), slots("DEE", 0), disc(DISC_STATUS_DISC_EJECTED), mech(MECHANICAL_STATUS_CHANGING_SLOT),
          request(D::UPD_ID_requestInsert, 0), mech(MECHANICAL_STATUS_LOADING), error(::ERROR_MECHANICAL),
          door(DOOR_STATUS_OPEN)},
         {"INSERT"},
         -1},
        {"insert of an empty slot with the door open completes",
         {driveType(2), slots("DEE", 1), door(DOOR_STATUS_OPEN), mech(MECHANICAL_STATUS_STEADY),
          request(D::UPD_ID_requestInsert, 1)},
         {},
         -1},
        {"reaching a slot takes the disc back first",
         {driveType(2), slots("DEE", 0), disc(DISC_STATUS_DISC_EJECTED), mech(MECHANICAL_STATUS_STEADY),
          request(D::UPD_ID_requestSelect, 1)},
         {"INSERT"},
         2},
        {"reaching a slot closes an open empty door",
         {driveType(2), slots("EDE", 0), door(DOOR_STATUS_OPEN), mech(MECHANICAL_STATUS_STEADY),
          request(D::UPD_ID_requestSelect, 1)},
         {"CLOSEDOOR"},
         2},
        {"reaching a slot selects it",
         {driveType(2), slots("EDE", 0), door(DOOR_STATUS_CLOSED), mech(MECHANICAL_STATUS_STEADY),
          request(D::UPD_ID_requestSelect, 1), door(DOOR_STATUS_CLOSED)},
         {"SELECTSLOT:02"},
         2},
        {"a single-slot drive closes its door with insert",
         {driveType(1), slots("E", 0), door(DOOR_STATUS_OPEN), mech(MECHANICAL_STATUS_STEADY),
          request(D::UPD_ID_requestCloseDoor, 0)},
         {"INSERT"},
         -1},
        {"a failed eject is taken back",
         {driveType(2), slots("DEE", 0), error(::ERROR_MECHANICAL), mech(MECHANICAL_STATUS_EJECTING),
          mech(MECHANICAL_STATUS_STEADY), disc(DISC_STATUS_LOAD_EJECT_FAILURE)},
         {"INSERT"},
         -1},
        {"a slot count above ten reads ten",
         {driveType(2), slots("EEEEEEEEEE", 0, 12), door(DOOR_STATUS_CLOSED), mech(MECHANICAL_STATUS_STEADY),
          request(D::UPD_ID_requestSelect, 10), request(D::UPD_ID_requestSelect, 9)},
         {"SELECTSLOT:0A"},
         -1},
    };
    for (SCase const& c : cases)
    {
        bool const withoutLoad = std::string(c.what) == "no load without the option";
        std::vector<tStep> steps = c.steps;
        if (withoutLoad)
            steps[4] = [this](X&, CRecorder&) { recorder->loadToPickup = false; };
        run(steps);
        EXPECT_EQ(withoutLoad ? tLines() : c.commands, commands()) << c.what;
        in([&](X& x, CRecorder&) { EXPECT_EQ(c.pending, x.getPendingRequest()) << c.what; });
    }
}

TEST_F(ReqExecutorTest, TheLoadGuardStopsALoadAfterALoad)
{
    for (bool refused : {false, true})
    {
        if (refused)
            ask("fail DCMD_ZYDRV_LOAD EIO");
        int const before = slog("load(): load() loop has been prevented");
        // A disc in the current slot loads by itself, once.
        run({driveType(2), slots("DEE", 0), mech(MECHANICAL_STATUS_STEADY), disc(DISC_STATUS_DISC_IN_A_SLOT),
             mech(MECHANICAL_STATUS_LOADING), mech(MECHANICAL_STATUS_STEADY)});
        EXPECT_EQ(tLines{"LOAD"}, commands()) << refused;
        EXPECT_EQ(before + 1, slog("load(): load() loop has been prevented")) << refused;
    }
}

TEST_F(ReqExecutorTest, AChangerEjectsAnotherSlotAtomically)
{
    std::vector<tStep> const ejectOther = {driveType(2), slots("DDE", 0), mech(MECHANICAL_STATUS_STEADY),
                                           request(D::UPD_ID_requestEject, 1), mech(MECHANICAL_STATUS_EJECTING)};
    run(ejectOther);
    EXPECT_EQ(tLines{"EJECTSLOT:02"}, commands());
    in(
        [](X& x, CRecorder&)
        {
            EXPECT_EQ(-1, x.getPendingRequest());
            EXPECT_EQ(3u, x.getEjectSlotFlags());
            EXPECT_EQ(MECHANICAL_STATUS_STEADY, x.getMechanicalStatus());
        });
    // Changing slot ends the workaround and is applied.
    run(ejectOther);
    commands();
    runIn(thread, [] { post<CGMechanicalStatusEvent>(MECHANICAL_STATUS_CHANGING_SLOT); });
    in(
        [](X& x, CRecorder&)
        {
            EXPECT_EQ(0u, x.getEjectSlotFlags());
            EXPECT_EQ(MECHANICAL_STATUS_CHANGING_SLOT, x.getMechanicalStatus());
        });
    // Without it, the expiry applies the held EJECTING.
    run(ejectOther);
    commands();
    in(
        [](X& x, CRecorder&)
        {
            x.onEjectSlotTimerExpired();
            EXPECT_EQ(0u, x.getEjectSlotFlags());
            EXPECT_EQ(MECHANICAL_STATUS_EJECTING, x.getMechanicalStatus());
        });
    EXPECT_EQ(tLines{}, commands());
}

TEST_F(ReqExecutorTest, ARefusedCommandIsSentAgainOnTheNextReport)
{
    ask("fail DCMD_ZYDRV_EJECT EIO");
    run({driveType(2), slots("DEE", 0), mech(MECHANICAL_STATUS_STEADY), request(D::UPD_ID_requestEject, 0)});
    EXPECT_EQ(tLines{"EJECT"}, commands());
    in([](X& x, CRecorder&) { EXPECT_EQ(1, x.getPendingRequest()); });
    runIn(thread, [] { post<CGDoorStatusEvent>(DOOR_STATUS_CLOSED); });
    runIn(thread, [] {});
    EXPECT_EQ(tLines{"EJECT"}, commands());
    in([](X& x, CRecorder&) { EXPECT_EQ(-1, x.getPendingRequest()); });
}

TEST_F(ReqExecutorTest, DisconnectionAndErrorCodesReachTheAttributes)
{
    run({driveType(2), error(::ERROR_SW_RESET), error(6), error(::ERROR_NONE), error(::ERROR_NON_CLAMPED),
         [](X&, CRecorder&) {
             post<CGTemperatureInfoEvent>(STemperatureInfo{TEMPERATURE_ERROR, 71});
         },
         [](X&, CRecorder&) { post<CGDiodeEvent>(true); }, request(D::UPD_ID_requestEject, 3),
         [](X& x, CRecorder&) { x.onConnected(false); }});
    tLines const calls = {"drive:2",
                          "errors:10,",
                          "errors:10,8,",
                          "errors:0,",
                          "errors:7,",
                          "errors:7,1,",
                          "temp:71",
                          "diode:1",
                          "inv:UPD_ID_temperature",
                          "inv:UPD_ID_driveInformation",
                          "inv:UPD_ID_pickupInformation",
                          "inv:UPD_ID_loaderInformation",
                          "inv:UPD_ID_slotInformation",
                          "inv:UPD_ID_laserDiodeOn",
                          "errors:invalid"};
    in(
        [&](X& x, CRecorder& r)
        {
            EXPECT_EQ(calls, r.calls);
            EXPECT_EQ(-1, x.getPendingRequest());
            EXPECT_EQ(0u, x.getDriveType());
        });
}

TEST_F(ReqExecutorTest, TheDevctlTimeOutFollowsTheThreadsWatchdogLimit)
{
    run({});
    in([](X& x, CRecorder&) { EXPECT_EQ(2000, x.getDevctlTimeout()); });
    unsigned short const shortThread = startEventThread("ShortThread");
    ASSERT_NE(32767, shortThread);
    runIn(shortThread,
          []
          {
              CRecorder r;
              X x(r, r);
              EXPECT_EQ(1000, x.getDevctlTimeout());
          });
}

TEST_F(ReqExecutorTest, MachineStatesUpdateTheErrorsAndAttributes)
{
    run({[](X& x, CRecorder&) { x.onEnterReinitialization(); }, [](X& x, CRecorder&) { x.onEnterNormalOperation(); },
         [](X& x, CRecorder&) { x.onEnterParkMode(); }});
    tLines const calls = {"inv:UPD_ID_pickupInformation", "inv:UPD_ID_loaderInformation", "errors:9,", "errors:0,",
                          "inv:UPD_ID_pickupInformation", "inv:UPD_ID_loaderInformation"};
    in([&](X&, CRecorder& r) { EXPECT_EQ(calls, r.calls); });
}
