// The generic drive handler on a status record of its own, its commands
// going to odd-model.
#include "OddFixture.hpp"

#include <climits>

namespace discmechtest
{
namespace
{

// Checks the generic handler step by step: sense codes become fields of a status record, media
// detection fills in the disc, and the event functions compare the record with what was last
// reported and call the callbacks, which Recorder collects. The record belongs to the test and is
// not attached to the controller, so a test can set fields directly and see the effect of one
// function. Tests that use it call openWith first, because that opens the library and gives the
// record its start values. Reading events or drive records uses them up, so each check sees what
// came after the previous one.
class DriveGenericTest : public OddFixture
{
protected:
    drive_generic_status_t status{};

    // Opens the library and starts the status record from the same settings, so that the retry
    // budget in both agrees.
    void openWith(uint8_t retries, uint32_t debug = DISCMECH_DEBUG_INTERFACE | 0x0000FF00u)
    {
        ASSERT_EQ(open(quietConfig(debug, retries)), 0);
        discmech_config_t const c = quietConfig(debug, retries);
        ASSERT_EQ(drive_generic_initdata(&ctrl()->generic, &status, &c), 0);
        // The traces are set by hand after initdata, for the record and the controller alike.
        // Tests that look for log lines depend on them.
        status.sense_trace = debug & 0x0000FF00u;
        ctrl()->cmd_trace = debug & 0x0000FF00u;
        skipLog();
    }
    int* fd() { return &ctrl()->cmd_fd; }
};

TEST_F(DriveGenericTest, InitGivesTheGenericRecordAndTheStatusRecordItsStart)
{
    ASSERT_EQ(open(quietConfig()), 0);
    drive_generic_t& g = ctrl()->generic;
    EXPECT_STREQ(g.name, "Generic");
    EXPECT_STREQ(g.model1, "any");
    EXPECT_EQ(g.num_slots, 1);
    EXPECT_EQ(g.ops.eject, drive_generic_eject);
    EXPECT_EQ(g.ops.driveaccess_get, drive_generic_driveaccess_get);
    // A drive with a single slot has nothing to choose from, so load stays empty where eject is
    // filled.
    EXPECT_EQ(g.ops.load, nullptr);
    // The interface has the generic operations and the drive info only.
    EXPECT_EQ(raw()->ops.eject, drive_generic_eject);
    EXPECT_EQ(raw()->ops.retract, drive_generic_retract);
    EXPECT_EQ(raw()->ops.driveinfo, rawatapictrl_driveinfo);
    EXPECT_EQ(raw()->ops.poll, nullptr);

    drive_generic_status_t s;
    // No field starts as zero, so what is checked below must have been written by initdata.
    std::memset(&s, 0x55, sizeof s);
    discmech_config_t c = quietConfig(0, 15);
    ASSERT_EQ(drive_generic_initdata(&g, &s, &c), 0);
    // The configuration asked for 15 retries; the budget and both attempt counters stop at 10.
    EXPECT_EQ(s.retry_budget, 10);
    EXPECT_EQ(s.eject_attempts, 10);
    EXPECT_EQ(s.load_attempts, 10);
    // The mark for no measurement yet. Zero would be a real temperature.
    EXPECT_EQ(s.temperature.current, INT32_MIN);
    EXPECT_EQ(s.disc.medium, 0u);
    EXPECT_EQ(s.mechanical_status, 0);
    EXPECT_EQ(s.slot.num_slots, 1);
    EXPECT_EQ(s.slot.slot_status[0], uint32_t(DISCMECH_SLOT_STATUS_UNKNOWN));
    // The array has room for ten slots. The single one that exists starts as unknown and the other
    // nine as unavailable.
    for (int i = 1; i < 10; ++i)
        EXPECT_EQ(s.slot.slot_status[i], uint32_t(DISCMECH_SLOT_STATUS_UNAVAILABLE));
    EXPECT_EQ(drive_generic_initdata(nullptr, &s, &c), DISCMECH_ERR_INVALID_ARG);
    EXPECT_EQ(drive_generic_init(nullptr), DISCMECH_ERR_INVALID_ARG);
    std::memset(&s, 0, sizeof s); // a model allocates it zeroed
    uint32_t mode = 9;
    // A medium whose speed entry is not enabled is refused, so a caller cannot take an unset mode
    // for a real one.
    EXPECT_EQ(drive_generic_drivespeed_get(&s, DISCMECH_MEDIUM_CD, &mode), DISCMECH_ERR_OUT_OF_RANGE);
    s.speed[DISCMECH_MEDIUM_CD].enabled = 1;
    s.speed[DISCMECH_MEDIUM_CD].mode = DISCMECH_SPEEDMODE_HIGH;
    EXPECT_EQ(drive_generic_drivespeed_get(&s, DISCMECH_MEDIUM_CD, &mode), 0);
    EXPECT_EQ(mode, uint32_t(DISCMECH_SPEEDMODE_HIGH));
}

// Each row gives one sense code to a fresh record and checks the fields it may touch, and with
// that also the fields it must leave alone.
TEST(DriveGenericSense, EachCodeMapsToItsStates)
{
    // Used as the start value and as the expected value, so a row with U proves that the field was
    // not written.
    const int32_t U = 99; // unchanged
    struct Row
    {
        uint32_t code;
        int32_t mech, disc, temp, error;
        // The medium starts at 99 too, so 99 means unchanged here. The slot starts at zero and
        // changes for the spindle error 0x040903 alone.
        uint32_t medium, slot;
        bool valid;
    } const rows[] = {
        {0x000000, 6, 4, 1, 0, 99, 0, true},  {0x020400, 6, 5, U, 0, 99, 0, true},
        {0x065380, 6, 5, U, 0, 99, 0, true},  {0x020401, 2, 0, U, 0, 99, 0, true},
        {0x020402, 3, 0, U, 0, 99, 0, true},  {0x020404, 6, U, U, 0, 99, 0, false},
        {0x023000, 6, 4, U, 0, 4, 0, false},  {0x023001, 6, 4, U, 0, 4, 0, false},
        {0x023002, 6, 4, U, 0, 4, 0, false},  {0x025700, 6, 4, U, 0, 4, 0, false},
        {0x023E00, U, U, 1, 0, 99, 0, false}, {0x023A00, U, U, U, 0, 99, 0, true},
        {0x023A01, U, U, U, 0, 99, 0, true},  {0x023A02, U, U, U, 0, 99, 0, true},
        {0x040903, 6, 4, U, 6, 4, 1, false},  {0x043E01, U, U, 4, 4, 99, 0, false},
        {0x045300, U, 6, U, 1, 99, 0, true}, // a budget of 0
        {0x062800, U, U, U, 0, 99, 0, true},  {0x062900, 1, 0, U, 3, 99, 0, false},
        {0x062901, 1, 0, U, 3, 99, 0, false}, {0x062902, 1, 0, U, 3, 99, 0, false},
        {0x062903, 1, 0, U, 3, 99, 0, false}, {0x062904, 1, 0, U, 3, 99, 0, false},
        {0x062905, U, U, U, 0, 99, 0, false}, {0x052400, U, U, U, 0, 99, 0, false},
    };
    for (const Row& r : rows)
    {
        drive_generic_status_t s{};
        s.mechanical_status = U;
        s.disc_status = U;
        s.temperature.status = U;
        // No row expects 7, so every code has to set the error, if just to clear it.
        s.error_code = 7;
        s.disc.medium = 99;
        // Slots count from 1 and the array from 0, so slot 1 is slot_status[0]; the spindle error
        // marks it with 1.
        s.slot.current_slot = 1;
        // The previous sense matters for 0x045300, where it decides between a retry and a failure.
        // With the budget at zero this row ends in the failure.
        s.last_sense = 0x020401;
        uint8_t valid = 9;
        uint8_t retry = 9;
        EXPECT_EQ(drive_generic_checksensecode(&s, r.code, &valid, &retry), 0);
        EXPECT_EQ(s.mechanical_status, r.mech) << std::hex << r.code;
        EXPECT_EQ(s.disc_status, r.disc) << std::hex << r.code;
        EXPECT_EQ(s.temperature.status, r.temp) << std::hex << r.code;
        EXPECT_EQ(s.error_code, r.error) << std::hex << r.code;
        EXPECT_EQ(s.disc.medium, r.medium) << std::hex << r.code;
        EXPECT_EQ(s.slot.slot_status[0], r.slot) << std::hex << r.code;
        EXPECT_EQ(valid, r.valid) << std::hex << r.code;
        // With no budget none of these codes may ask for a retry. The 9 from before shows that the
        // flag is written each time.
        EXPECT_EQ(retry, 0) << std::hex << r.code;
        EXPECT_EQ(s.last_sense, r.code);
    }
}

// Slot 11 would be index 10, one past the end of the array. The error is still recorded, but no
// slot is written, and the last valid entry keeps its 2. Both output pointers may be null.
TEST(DriveGenericSense, ASpindleErrorOutsideTheTenSlotsChangesNoSlot)
{
    drive_generic_status_t s{};
    s.slot.current_slot = 11;
    s.slot.slot_status[9] = 2;
    EXPECT_EQ(drive_generic_checksensecode(&s, 0x040903, nullptr, nullptr), 0);
    EXPECT_EQ(s.slot.slot_status[9], 2u);
    EXPECT_EQ(s.error_code, DISCMECH_ERROR_SPINDLE);
}

// What 0x045300 leads to depends on the code before it. After 0x020401 a retract is tried, after
// 0x023A00 or 0x020402 an eject, and each try takes one from the budget. When it is used up, or
// when the failure follows directly on another one, the state becomes a load/eject failure.
TEST_F(DriveGenericTest, RetryBudgetSequencesSendTheirRetractsAndEjects)
{
    const uint8_t N = 0; // no retry
    const uint8_t E = 1; // eject
    const uint8_t R = 2; // retract
    const int32_t F = 6; // LOAD_EJECT_FAILURE
    struct Step
    {
        uint32_t code;
        uint8_t retry;
        int32_t disc; // -1: not a failure report
    };
    struct Sequence
    {
        // Two of the sequences show when the budget returns. A ready drive (0x000000) refills it,
        // so two more retracts follow. A reported failure does too: with a budget of 1 the third
        // 0x045300 gets its retract again.
        const char* name;
        uint8_t budget;
        std::vector<Step> steps;
    } const sequences[] = {
        {"two retracts, then the failure",
         2,
         {{0x020401, N, -1},
          {0x045300, R, -1},
          {0x020401, N, -1},
          {0x045300, R, -1},
          {0x020401, N, -1},
          {0x045300, N, F}}},
        {"a ready drive restores the budget",
         2,
         {{0x020401, N, -1},
          {0x045300, R, -1},
          {0x000000, N, -1},
          {0x020401, N, -1},
          {0x045300, R, -1},
          {0x020401, N, -1},
          {0x045300, R, -1},
          {0x020401, N, -1},
          {0x045300, N, F}}},
        {"two failures in a row", 2, {{0x020401, N, -1}, {0x045300, R, -1}, {0x045300, N, F}}},
        {"no budget", 0, {{0x020401, N, -1}, {0x045300, N, F}}},
        {"ejects after no medium or initialising",
         2,
         {{0x023A00, N, -1},
          {0x045300, E, -1},
          {0x020402, N, -1},
          {0x045300, E, -1},
          {0x020402, N, -1},
          {0x045300, N, F}}},
        {"budget left after a failure",
         1,
         {{0x020401, N, -1},
          {0x045300, R, -1},
          {0x020401, N, -1},
          {0x045300, N, F},
          {0x020401, N, -1},
          {0x045300, R, -1}}},
    };
    ASSERT_EQ(open(quietConfig()), 0);
    ASSERT_EQ(cmd("button"), "ok"); // the tray open: the retries move it
    for (const Sequence& q : sequences)
    {
        // A fresh record for each sequence, since the previous sense and the spent budget would
        // otherwise carry over.
        drive_generic_status_t s{};
        discmech_config_t const c = quietConfig(0, q.budget);
        ASSERT_EQ(drive_generic_initdata(&ctrl()->generic, &s, &c), 0);
        skipLog();
        std::vector<std::string> want;
        size_t i = 0;
        for (const Step& st : q.steps)
        {
            uint8_t valid = 0;
            uint8_t retry = 9;
            ASSERT_EQ(drive_generic_checksensecode(&s, st.code, &valid, &retry), 0);
            EXPECT_EQ(retry, st.retry) << q.name << " step " << i;
            // A failure must set the disc state and the mechanical error together; in the other
            // steps the disc state may not show it yet.
            if (st.disc == F)
            {
                EXPECT_EQ(s.disc_status, F) << q.name << " step " << i;
                EXPECT_EQ(s.error_code, DISCMECH_ERROR_MECHANICAL) << q.name << " step " << i;
            }
            else
            {
                EXPECT_NE(s.disc_status, F) << q.name << " step " << i;
            }
            // checksensecode just decides. The command goes out when its answer is passed on, so
            // the caller has to make both calls.
            if (retry)
            {
                EXPECT_EQ(drive_generic_retryloadretract(raw(), retry), 0);
                want.push_back(retry == E ? "1B0100000200000000000000" : "1B0100000300000000000000");
            }
            ++i;
        }
        // Compared after the whole sequence, so a command sent by a step that asked for no retry
        // would also show up.
        EXPECT_EQ(cdbs(), want) << q.name;
    }
    // Three different refusals: nothing to retry, no interface, and an interface whose operations
    // are all empty.
    EXPECT_EQ(drive_generic_retryloadretract(raw(), 0), DISCMECH_ERR_INVALID_ARG);
    EXPECT_EQ(drive_generic_retryloadretract(nullptr, 1), DISCMECH_ERR_INVALID_ARG);
    discmech_interface_t bare{};
    EXPECT_EQ(drive_generic_retryloadretract(&bare, 1), DISCMECH_ERR_OUT_OF_RANGE);
}

// The order of the reads decides. If the DVD physical format answers, it is a DVD and its BCA is
// read next. If it is refused, the BD structure is tried: refused with 0x053002 it means a CD,
// answered it is read once more before BD is settled. An unreadable format, 0x023000, ends the
// search after one command.
TEST_F(DriveGenericTest, MediaDetectionFindsEachMedium)
{
    openWith(0);
    struct Case
    {
        const char* disc;
        const char* script;
        uint32_t medium;
        const char* line;
        std::vector<std::string> cdbs;
    };
    // The three structure reads differ in byte 7: 00 for the physical format, 03 for the BCA and
    // 30 for the BD structure.
    std::string const phys = "AD0000000000000008040000";
    std::string const bca = "AD0000000000000300C00000";
    std::string const pac = "AD01FFFFFFFF003000080000";
    Case const cases[] = {
        {"dvd-video.disc", "", DISCMECH_MEDIUM_DVD, "Media Type:DVD; SK(0x00000000)", {phys, bca}},
        {"cd-audio.disc", "", DISCMECH_MEDIUM_CD, "Media Type:CD; SK(0x00053002)", {phys, pac}},
        {"cd-data.disc", "", DISCMECH_MEDIUM_CD, "Media Type:CD; SK(0x00053002)", {phys, pac}},
        {"bd.disc", "", DISCMECH_MEDIUM_BD, "Media Type:BD; SK(0x00000000)", {phys, pac, pac}},
        {"bd.disc",
         "sense op=AD 0 0 0x052400",
         DISCMECH_MEDIUM_CD,
         "Media Type:CD not BD; SK(0x00052400)",
         {phys, pac, pac}},
        {"unreadable-format.disc", "", DISCMECH_MEDIUM_INVALID, "Media Type:Invalid; SK(0x00023000)", {phys}},
    };
    for (const Case& k : cases)
    {
        ASSERT_EQ(cmd("insert " + discPath(k.disc)), "ok") << k.disc;
        // The script of the second BD row lets two commands pass with 0 and refuses the third with
        // 0x052400. The confirming read fails, so the same disc is taken for a CD.
        if (*k.script)
        {
            ASSERT_EQ(cmd(k.script), "ok");
        }
        skipLog();
        std::string const line = std::string("libdiscmech:drive_generic_detectmediatype:: ") + k.line;
        // The system log is not emptied and both CD rows write the same line, so the growth is
        // checked and not the total.
        size_t const lines = slog(line).size();
        // A filler that is not zero, so an empty BCA afterwards means that it was cleared and not
        // merely never written.
        std::memset(status.disc.bca, 0xEE, sizeof status.disc.bca);
        EXPECT_EQ(drive_generic_detectmediatype(raw(), &status), 0) << k.disc;
        EXPECT_EQ(status.disc.medium, k.medium) << k.disc;
        EXPECT_EQ(slog(line).size(), lines + 1) << k.line;
        EXPECT_EQ(cdbs(), k.cdbs) << k.disc;
        if (k.medium == DISCMECH_MEDIUM_DVD)
        {
            // The model's disc counts from 1 to 32, so index 0 holds 1 and index 31 holds 32, with
            // zeros after that.
            for (int i = 0; i < 32; ++i)
                EXPECT_EQ(status.disc.bca[i], i + 1);
            EXPECT_EQ(status.disc.bca[32], 0);
        }
        else
        {
            EXPECT_EQ(status.disc.bca[0] | status.disc.bca[187], 0) << k.disc;
        }
        // A disc can be taken out just while the tray is open, hence the button before and after.
        // The next row then starts with an empty, closed drive.
        ASSERT_EQ(cmd("button"), "ok");
        ASSERT_EQ(cmd("remove"), "ok");
        ASSERT_EQ(cmd("button"), "ok");
    }
}

// A refusal by the drive means that the disc has no BCA, so the field is cleared. A transport
// error says nothing about the disc, so the old value stays.
TEST_F(DriveGenericTest, ABcaThatCannotBeReadKeepsTheOldOne)
{
    openWith(0);
    // A DVD without a BCA: the drive's sense clears it.
    ASSERT_EQ(cmd("insert " + discPath("dvd-dual.disc")), "ok");
    std::memset(status.disc.bca, 0xEE, sizeof status.disc.bca);
    EXPECT_EQ(drive_generic_detectmediatype(raw(), &status), 0);
    EXPECT_EQ(status.disc.medium, uint32_t(DISCMECH_MEDIUM_DVD));
    EXPECT_EQ(status.disc.bca[0] | status.disc.bca[100], 0);

    // A read that does not reach the drive keeps what was there.
    std::memset(status.disc.bca, 0xEE, sizeof status.disc.bca);
    // The first structure read completes with status 1 and the second, for the BCA, times out with
    // 11. The medium is known by then, so the detection still succeeds.
    ASSERT_EQ(cmd("cam op=AD 1 11"), "ok");
    EXPECT_EQ(drive_generic_detectmediatype(raw(), &status), 0);
    EXPECT_EQ(status.disc.medium, uint32_t(DISCMECH_MEDIUM_DVD));
    EXPECT_EQ(status.disc.bca[0], 0xEE);
    EXPECT_EQ(status.disc.bca[187], 0xEE);

    // The first failing command ends the detection with an empty BCA.
    ASSERT_EQ(cmd("cam op=AD 11"), "ok");
    // Now the first read times out. The result is the error itself, and the BCA was already
    // cleared by then, unlike in the case above.
    EXPECT_EQ(drive_generic_detectmediatype(raw(), &status), DISCMECH_ERR_TIMEOUT);
    EXPECT_EQ(status.disc.bca[0] | status.disc.bca[187], 0);
    EXPECT_EQ(slog("libdiscmech:drive_generic_detectmediatype:: Get media type(1):iErr(104)").size(), 1u);
}

TEST_F(DriveGenericTest, EventsAgainstTheUnreportedStateComeOnceThenOnlyChanges)
{
    openWith(0);
    // Values for all the fields that have an event, so that the first comparison below finds a
    // difference in each.
    status.mechanical_status = DISCMECH_MECHANICAL_STATUS_STEADY;
    status.disc_status = DISCMECH_DISC_STATUS_LOADED;
    status.door_status = DISCMECH_DOOR_STATUS_CLOSED;
    status.slot.current_slot = 1;
    status.disc.medium = DISCMECH_MEDIUM_DVD;
    status.temperature.status = DISCMECH_TEMPERATURE_OK;
    status.temperature.current = INT32_MIN;
    status.error_code = DISCMECH_ERROR_NONE;
    discmech_reported_state_t* old = &handle->reported;
    EXPECT_EQ(drive_generic_genevent(raw(), old, &status), 0);
    // The events come in this fixed order, whatever order the fields were set in.
    EXPECT_EQ(Recorder::get().take(), (std::vector<Event>{{DISCMECH_CB_STATUS_MECHANICAL, 6},
                                                          {DISCMECH_CB_STATUS_DISC, 4},
                                                          {DISCMECH_CB_INFO_SLOT, 1},
                                                          {DISCMECH_CB_STATUS_DOOR, 2},
                                                          {DISCMECH_CB_INFO_DISC, 1},
                                                          {DISCMECH_CB_INFO_TEMPERATURE, INT32_MIN},
                                                          {DISCMECH_CB_ERROR_CODE, 0}}));
    // The first call stored what it reported, so the same status has nothing new to say.
    EXPECT_EQ(drive_generic_genevent(raw(), old, &status), 0);
    EXPECT_TRUE(Recorder::get().take().empty());

    status.door_status = DISCMECH_DOOR_STATUS_OPEN;
    status.slot.slot_status[0] = DISCMECH_SLOT_STATUS_EMPTY;
    EXPECT_EQ(drive_generic_genevent(raw(), old, &status), 0);
    // The slot event carries the slot number 1 although just the state of the slot changed, from
    // unknown to empty.
    EXPECT_EQ(Recorder::get().take(), (std::vector<Event>{{DISCMECH_CB_INFO_SLOT, 1}, {DISCMECH_CB_STATUS_DOOR, 1}}));

    // One event at a time; the drive info never.
    status.disc.medium = DISCMECH_MEDIUM_CD;
    status.mechanical_status = DISCMECH_MECHANICAL_STATUS_EJECTING;
    // Two fields differ, but one event is asked for. The mechanical state stays unreported until
    // the genevent further down brings it.
    EXPECT_EQ(drive_generic_emitevent(raw(), old, &status, DISCMECH_CB_INFO_DISC), 0);
    EXPECT_EQ(drive_generic_emitevent(raw(), old, &status, DISCMECH_CB_INFO_DRIVE), 0);
    EXPECT_EQ(Recorder::get().take(), (std::vector<Event>{{DISCMECH_CB_INFO_DISC, 2}}));
    EXPECT_EQ(drive_generic_genevent(raw(), old, &status), 0);
    EXPECT_EQ(Recorder::get().take(), (std::vector<Event>{{DISCMECH_CB_STATUS_MECHANICAL, 3}}));

    // The result is the last emitted event's.
    handle->callbacks.error_code = [](discmech_handle_t*, uint32_t) { return 7; };
    status.error_code = DISCMECH_ERROR_TEMPERATURE;
    // The callback's return value comes back through genevent, and the error is the last event, so
    // its 7 is the result.
    EXPECT_EQ(drive_generic_genevent(raw(), old, &status), 7);
}

// A new value is averaged with the one before, and halves go up: 40 and 43 give 41.5, reported as
// 42; -6 and -3 give -4.5, reported as -4. A mean equal to the last report makes no event: 0 and
// -1 give -0.5, which becomes 0 again.
TEST_F(DriveGenericTest, TheReportedTemperatureIsTheMeanWithTheLastOne)
{
    openWith(0);
    struct Sequence
    {
        std::vector<int32_t> measured;
        // Can be shorter than the measured list, because an unchanged mean is not reported. A
        // missing measurement is reported as such, and the 30 after it stands alone instead of
        // being averaged.
        std::vector<int64_t> reported;
    } const sequences[] = {
        {{40, 43}, {40, 42}},     {{-6, -3}, {-6, -4}},
        {{40, 41, 41}, {40, 41}}, {{40, INT32_MIN, 30}, {40, INT32_MIN, 30}},
        {{0, 1}, {0, 1}},         {{0, -1}, {0}},
    };
    for (const Sequence& q : sequences)
    {
        // No measurement: the library's mean starts again.
        handle->reported.temperature = {-1, INT32_MIN, 0, 0};
        status.temperature = {DISCMECH_TEMPERATURE_OK, INT32_MIN, 0, 0};
        drive_generic_emitevent(raw(), &handle->reported, &status, DISCMECH_CB_INFO_TEMPERATURE);
        // The reset can cause an event of its own, which must not count towards the sequence.
        Recorder::get().take();
        std::vector<int64_t> got;
        for (int32_t m : q.measured)
        {
            status.temperature.current = m;
            drive_generic_emitevent(raw(), &handle->reported, &status, DISCMECH_CB_INFO_TEMPERATURE);
            // Yields one value or none for each measurement, so the list shows the silent steps as
            // gaps.
            for (const Event& e : Recorder::get().take())
                got.push_back(e.value);
        }
        EXPECT_EQ(got, q.reported) << q.measured[0] << "," << q.measured[1];
    }
    // A new status alone is reported too.
    status.temperature.status = DISCMECH_TEMPERATURE_HIGH;
    drive_generic_emitevent(raw(), &handle->reported, &status, DISCMECH_CB_INFO_TEMPERATURE);
    // The measurement is the same as before; the changed status is enough for an event.
    EXPECT_EQ(Recorder::get().take().size(), 1u);
    EXPECT_EQ(Recorder::get().lastTemperature.status, DISCMECH_TEMPERATURE_HIGH);
}

TEST_F(DriveGenericTest, SoftwareResetIsReportedOnEveryPollWhileTheBusResetLasts)
{
    openWith(0);
    // Brings out the events of the first comparison, so that just the error code is left to watch.
    drive_generic_genevent(raw(), &handle->reported, &status);
    Recorder::get().take();
    ASSERT_EQ(cmd("cam 14"), "ok");
    uint32_t sense = 0;
    // The command returns 0, yet the controller now remembers the reset. The status record has not
    // been told about it.
    ASSERT_EQ(AtapiCtrlOpTestUnitReady(ctrl(), fd(), &sense, nullptr), 0);
    // Other events come once per change. This one repeats on each call although the record stays
    // the same, since it is taken from the controller's state.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(drive_generic_genevent(raw(), &handle->reported, &status), 0);
        EXPECT_EQ(Recorder::get().take(), (std::vector<Event>{{DISCMECH_CB_ERROR_CODE, DISCMECH_ERROR_SW_RESET}}));
    }
    // emitevent leaves the bus reset out.
    status.error_code = DISCMECH_ERROR_SW_RESET;
    // Asking for the error event by name reports nothing for a reset, even though the record holds
    // the code and the reset still lasts.
    EXPECT_EQ(drive_generic_emitevent(raw(), &handle->reported, &status, DISCMECH_CB_ERROR_CODE), 0);
    EXPECT_TRUE(Recorder::get().take().empty());
    // A completed TEST UNIT READY ends it.
    ASSERT_EQ(AtapiCtrlOpTestUnitReady(ctrl(), fd(), &sense, nullptr), 0);
    status.error_code = DISCMECH_ERROR_NONE;
    drive_generic_genevent(raw(), &handle->reported, &status);
    // The last error reported was the reset, so going back to none is a change and is reported
    // once.
    EXPECT_EQ(Recorder::get().take(), (std::vector<Event>{{DISCMECH_CB_ERROR_CODE, DISCMECH_ERROR_NONE}}));
    drive_generic_genevent(raw(), &handle->reported, &status);
    EXPECT_TRUE(Recorder::get().take().empty());
}

TEST_F(DriveGenericTest, DriveAccessValues)
{
    openWith(0);
    // What the caller passes and what the drive gets differ: 1 is sent as 1, while 0 and 5 both go
    // out as 128.
    struct Set
    {
        int access;
        const char* sent;
    } const sets[] = {{0, "op=2 value=128"}, {1, "op=2 value=1"}, {5, "op=2 value=128"}};
    for (const Set& k : sets)
    {
        EXPECT_EQ(drive_generic_driveaccess_set(raw(), k.access), 0);
        auto const recs = records("access");
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].rest, k.sent);
        // The interface keeps the caller's number, so after the last row it holds 5 and not 128.
        EXPECT_EQ(raw()->drive_access, k.access);
    }
    // The drive's number is reduced to yes or no: 0, 1 and 128 read as 0, 2 and 129 as 1.
    struct Get
    {
        const char* value;
        int access;
    } const gets[] = {{"0", 0}, {"1", 0}, {"128", 0}, {"2", 1}, {"129", 1}};
    for (const Get& k : gets)
    {
        ASSERT_EQ(cmd(std::string("access ") + k.value), "ok");
        // Neither possible answer, so a call that returns 0 without writing the result would be
        // noticed.
        int access = -5;
        EXPECT_EQ(drive_generic_driveaccess_get(raw(), &access), 0);
        EXPECT_EQ(access, k.access) << k.value;
        // Reading also refreshes the interface's copy, which replaces the value left by the sets
        // above.
        EXPECT_EQ(raw()->drive_access, k.access);
        auto const recs = records("access");
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].rest, std::string("op=1 value=") + k.value);
    }
    // Three sets and five gets, each with one devctl. The refused null call below sends none.
    EXPECT_EQ(slog("libdiscmech:AtapiCtrlDevctl:: issued devctl(0xc00813d1), res(0)").size(), 8u);
    EXPECT_EQ(drive_generic_driveaccess_get(raw(), nullptr), DISCMECH_ERR_INVALID_ARG);
    // Without a model the interface has no drive-access slots.
    EXPECT_EQ(discmech_driveaccess_set(handle, 1), DISCMECH_ERR_NOT_SUPPORTED);
}

// An INQUIRY that returns sense is repeated at once. When the second has sense too, the call gives
// up with its own error and does not ask a third time.
TEST_F(DriveGenericTest, InquiryWithSenseIsAskedOnceMoreAtOnce)
{
    openWith(0);
    discmech_drive_info_t info;
    ASSERT_EQ(cmd("sense op=12 0x062900"), "ok");
    EXPECT_EQ(drive_generic_driveinfo(raw(), &info), 0);
    EXPECT_EQ(cdbs().size(), 2u);
    ASSERT_EQ(cmd("sense op=12 0x062900 0x062900"), "ok");
    EXPECT_EQ(drive_generic_driveinfo(raw(), &info), DISCMECH_ERR_SENSE);
    EXPECT_EQ(cdbs().size(), 2u);
}

// A drive that has just started may answer before its names are ready, so a vendor field of blanks
// is taken as too early and asked for again.
TEST_F(DriveGenericTest, ABlankVendorIsAskedOnceMoreAfterASecond)
{
    openWith(0);
    std::string q(96, ' ');
    q[4] = 91;
    // Just the product is filled in. The vendor field in bytes 8 to 15 keeps its blanks, and that
    // alone triggers the retry.
    q.replace(16, 16, "DVD-ROM GEN-100 ");
    ASSERT_EQ(cmd("inquiry " + devsim::toHex(reinterpret_cast<const uint8_t*>(q.data()), q.size())), "ok");
    discmech_drive_info_t info;
    // The second answer is blank as well, and the call still succeeds: the retry is a single
    // chance, not a condition.
    EXPECT_EQ(drive_generic_driveinfo(raw(), &info), 0);
    auto const recs = records("cam");
    ASSERT_EQ(recs.size(), 2u);
    // The record times are in nanoseconds, so this is one second between the two commands. Just a
    // lower bound is checked, as a slow machine may take longer.
    EXPECT_GE(recs[1].ns - recs[0].ns, 1000LL * 1000 * 1000);
    EXPECT_EQ(slog("libdiscmech:drive_generic_driveinfo::unable to recover correct drive info, retry").size(), 1u);
}

TEST_F(DriveGenericTest, ATimedOutInquiryIsAskedOnceMoreAfterFiveSeconds)
{
    openWith(0);
    // Status 11 is the command timeout and applies to one INQUIRY, so the repeated one is answered
    // normally.
    ASSERT_EQ(cmd("cam op=12 11"), "ok");
    discmech_drive_info_t info;
    EXPECT_EQ(drive_generic_driveinfo(raw(), &info), 0);
    auto const recs = records("cam");
    ASSERT_EQ(recs.size(), 2u);
    // The wait lies inside driveinfo, so the caller is blocked for at least these five seconds.
    EXPECT_GE(recs[1].ns - recs[0].ns, 5000LL * 1000 * 1000);
    EXPECT_STREQ(info.vendor_id, "ZYDRIVE ");
    EXPECT_EQ(slog("libdiscmech:drive_generic_driveinfo:: TIMEOUT::RETRY").size(), 1u);
}

TEST_F(DriveGenericTest, ShutdownFreesTheModelsStatusRecord)
{
    ASSERT_EQ(open(quietConfig()), 0);
    // Without a model handler no status record was attached, so there is nothing to free and the
    // call is refused.
    EXPECT_EQ(drive_generic_shutdown(raw()), DISCMECH_ERR_INVALID_ARG);
    // Allocated with calloc and not new, because the handler owns the record from here on and
    // frees it itself.
    ctrl()->generic.status = std::calloc(1, sizeof(drive_generic_status_t));
    EXPECT_EQ(drive_generic_shutdown(raw()), 0);
    // The pointer is cleared with the memory, so that a later shutdown cannot free it a second
    // time.
    EXPECT_EQ(ctrl()->generic.status, nullptr);
    // With a status record left, the back end's shutdown frees it (the
    // sanitizer's leak check sees it otherwise).
    ctrl()->generic.status = std::calloc(1, sizeof(drive_generic_status_t));
}

} // namespace
} // namespace discmechtest
