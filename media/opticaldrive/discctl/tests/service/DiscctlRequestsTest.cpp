// discctl's answers to a client's requests over the stand-in drive handler:
// the loader state each case sets up, the request, its answer and the drive
// commands it sent.
#include "DiscctlService.hpp"

#include <chrono>

namespace
{
using discctltest::DiscctlService;

struct SCase
{
    char const* what;
    // Stand-in lines before the request; a "loader" line is waited for
    // through the loader attribute of wait (when not empty).
    std::vector<std::string> setup;
    char const* wait;
    char const* request;
    // The word after "resp " in the probe's line; ask() cuts it off and returns the rest. For
    // "stop", the line "resp stop RESULT_SUCCESS" gives "RESULT_SUCCESS".
    char const* answer;
    char const* expected;
    std::vector<std::string> commands;
};

// The drive's report of a state, for slot 1 of a drive of two slots (the
// second one empty) or of one.
std::string loader(unsigned slots, char const* fields)
{
    // For two slots and the fields "mech=5 slot1=1" the line becomes "loader mask=0x80 current=1
    // slots=2 mech=5 slot1=1 slot2=2". The caller supplies slot1 itself.
    std::string line = std::string("loader mask=0x80 current=1 slots=") + std::to_string(slots) + " " + fields;
    if (slots > 1)
        line += " slot2=2";
    return line;
}

class DiscctlRequests : public DiscctlService
{
protected:
    void run(std::vector<SCase> const& cases)
    {
        for (SCase const& c : cases)
        {
            for (std::string const& s : c.setup)
                tell(s);
            if (c.wait[0] != '\0')
            {
                // A failed ASSERT leaves run() and not the calling test: the remaining rows are
                // skipped, but statements after run() still execute.
                ASSERT_TRUE(probe->waitFor(std::string("attr loader ") + c.wait)) << c.what;
            }
            // Called for its side effect: it moves the log position past the commands sent so far,
            // so those of the setup are not counted for the request.
            commands();
            EXPECT_EQ(c.expected, ask(c.request, c.answer)) << c.what;
            // A scheduled request's commands may follow its answer.
            std::vector<std::string> seen;
            // The result is not checked here, because a time-out shows up as a difference in the
            // comparison below. An empty list ends the wait at the first poll.
            fwtest::waitUntil(
                [&]
                {
                    // A command is returned by one call only, so the polls have to be added up.
                    for (std::string const& m : commands())
                        seen.push_back(m);
                    return seen.size() >= c.commands.size();
                },
                plat::test::scaledTimeout(discctltest::kBound));
            EXPECT_EQ(c.commands, seen) << c.what;
        }
    }
};

// GETLOADER* and GETDRIVEACCESS are the worker's: commands() leaves them out.
std::string const kIdle1 = loader(1, "mech=5 disc=4 door=2 medium=1 slot1=1");

TEST_F(DiscctlRequests, EveryRequestOutsideFullyOperableAnswersWrongState)
{
    // No drive handler: the worker is still trying.
    startProbe();
    startService();
    ASSERT_TRUE(probe->waitFor("attr state Init"));
    for (auto const& r : std::vector<std::pair<std::string, std::string>>{{"insert 0 1", "insert"},
                                                                          {"eject 0 1 1", "eject"},
                                                                          {"select 0", "select"},
                                                                          {"abort", "abort"},
                                                                          {"closedoor", "closedoor"},
                                                                          {"speed 1", "speed"},
                                                                          {"diode 1", "diode"},
                                                                          {"stop", "stop"}})
        EXPECT_EQ("RESULT_WRONG_STATE", ask(r.first, r.second)) << r.first;
    // The laser answer carries four on-times after the result, and they are zero when the request
    // is refused.
    EXPECT_EQ("RESULT_WRONG_STATE 0 0 0 0", ask("laser", "laser"));
}

TEST_F(DiscctlRequests, SingleSlotDrive)
{
    startAll(1);
    // Slots count from 0 in requests and from 1 in drive commands, so on this drive slot 1 is
    // already out of range and is refused without a command. The diode value is inverted on its
    // way to the drive: "diode 0" sends 01000000 and "diode 1" sends 00000000. Row order matters,
    // since settings such as supported=0 stay in force for later rows.
    run({
        {"insert into the occupied slot",
         {},
         "",
         "insert -2 1",
         "insert",
         "RESULT_DRIVE_SLOT_OCCUPIED",
         {"SELECTSLOT:01"}},
        {"a slot equal to the number of slots", {}, "", "select 1", "select", "RESULT_DRIVE_SLOT_INVALID", {}},
        {"close the door of a single slot", {}, "", "closedoor", "closedoor", "RESULT_OPERATION_NOT_SUPPORTED", {}},
        {"abort while idle", {}, "", "abort", "abort", "RESULT_WRONG_STATE", {}},
        {"stop", {}, "", "stop", "stop", "RESULT_SUCCESS", {"STOP"}},
        {"speed with the pickup's DVD",
         {},
         "",
         "speed 1",
         "speed",
         "RESULT_SUCCESS",
         {"SETDRIVESPEED:0100000001000000"}},
        {"laser on times", {}, "", "laser", "laser", "RESULT_SUCCESS 11 22 33 44", {"GETLASERONTIME"}},
        {"laser on times, first word 0",
         {"laser supported=0 dvd=11"},
         "",
         "laser",
         "laser",
         "RESULT_OPERATION_NOT_SUPPORTED 0 0 0 0",
         {"GETLASERONTIME"}},
        {"diode off", {}, "", "diode 0", "diode", "RESULT_SUCCESS", {"SETDRIVEACCESS:01000000"}},
        {"diode failing with ENOTSUP",
         {"fail DCMD_ZYDRV_SETDRIVEACCESS 95"},
         "",
         "diode 1",
         "diode",
         "RESULT_OPERATION_NOT_SUPPORTED",
         {"SETDRIVEACCESS:00000000"}},
        {"diode failing with EIO",
         {"fail DCMD_ZYDRV_SETDRIVEACCESS EIO"},
         "",
         "diode 1",
         "diode",
         "RESULT_??",
         {"SETDRIVEACCESS:00000000"}},
        {"insert while ejecting",
         {loader(1, "mech=2 disc=3 door=1 slot1=1")},
         "0 LOADERSTATUS_EJECTING",
         "insert -2 1",
         "insert",
         "RESULT_SUCCESS",
         {"INSERT"}},
        {"abort while ready to insert",
         {loader(1, "mech=5 disc=2 door=1 slot1=2")},
         "0 LOADERSTATUS_READY_TO_INSERT",
         "abort",
         "abort",
         "RESULT_SUCCESS",
         {"INSERT"}},
        {"speed without a pickup on a BD drive",
         {loader(1, "mech=5 disc=4 door=2 slot1=1")},
         "0 LOADERSTATUS_DISC_DETECTION",
         "speed 0",
         "speed",
         "RESULT_SUCCESS",
         {"SETDRIVESPEED:0200000000000000", "SETDRIVESPEED:0100000000000000", "SETDRIVESPEED:0300000000000000"}},
    });
    // The failed switches invalidated laserDiodeOn.
    EXPECT_FALSE(probe->since(0, "attr diode invalid").empty());
}

TEST_F(DiscctlRequests, ChangerSlots)
{
    // The second slot starts empty. An empty slot is answered after a drive command was sent,
    // SELECTSLOT:02 for request slot 1, whereas slot 2 is out of range and sends nothing.
    startAll(2, 2);
    run({
        {"select of the empty slot", {}, "", "select 1", "select", "RESULT_DRIVE_SLOT_EMPTY", {"SELECTSLOT:02"}},
        {"eject of the empty slot", {}, "", "eject 1 1 1", "eject", "RESULT_DRIVE_SLOT_EMPTY", {"EJECTSLOT:02"}},
        {"slot = number of slots", {}, "", "insert 2 1", "insert", "RESULT_DRIVE_SLOT_INVALID", {}},
    });
}
} // namespace

// The drive's EJECTING report during an eject of another slot is held; with
// no further mechanical report the eject-slot expiry applies it.
TEST_F(DiscctlRequests, EjectOfAnotherSlotAppliesTheHeldEjectingAtItsExpiry)
{
    startAll(2, 2);
    // Puts a disc into the second slot as well, since an eject of an empty slot would be answered
    // with RESULT_DRIVE_SLOT_EMPTY.
    tell("loader mask=0x80 mech=5 disc=4 door=2 medium=1 current=1 slots=2 slot1=1 slot2=1");
    ASSERT_TRUE(probe->waitFor("attr slots SLOTSTATUS_DISCIN SLOTSTATUS_DISCIN"));
    EXPECT_EQ("RESULT_SUCCESS", ask("eject 1 1 1", "eject"));
    // The EJECTING report must arrive while the eject of the other slot is under way, so the test
    // waits until the drive has received that command.
    ASSERT_TRUE(fwtest::waitUntil([&] { return commands() == std::vector<std::string>{"EJECTSLOT:02"}; }));
    // Taken before the report is sent, so the measured time covers the whole hold. A report
    // applied at once would arrive far below the 7900 ms demanded at the end.
    auto const start = std::chrono::steady_clock::now();
    tell("loader mask=0x01 mech=2 disc=4 door=2 medium=1 current=1 slots=2 slot1=1 slot2=1");
    ASSERT_TRUE(probe->waitFor("attr loader 0 LOADERSTATUS_EJECTING"));
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
              7900);
}
