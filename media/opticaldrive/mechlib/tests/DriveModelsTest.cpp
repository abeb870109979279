// The model handlers against odd-model's drive profiles: the library polls
// a drive that answers as its model, the tests script situations and read
// the callbacks and the drive's command log.
#include "OddFixture.hpp"

#include "DriveModels.h"

#include <discmech/temperature_tables.hpp>
#include <mediasim/OpticalDrive.hpp>

#include <devsim/Bytes.hpp>

#include <algorithm>
#include <climits>
#include <thread>

namespace discmechtest
{
namespace
{

// The interface flag plus bits 8 to 15. The mask changes behaviour as well as logging: the PLDS
// set-up test expects the retry budget to drop to 0 under this value and to stay 3 under
// DISCMECH_DEBUG_INTERFACE alone.
const uint32_t kTrace = DISCMECH_DEBUG_INTERFACE | 0x0000FF00u;

class DriveModelTest : public OddFixture
{
protected:
    // Replaces the base set-up with nothing, because the drive profile differs from test to test
    // and even from row to row; a test starts its own model through start() or startModel().
    void SetUp() override {}

    // Gives a test a fresh model process and a freshly opened library, with callbacks and command
    // log emptied, so that whatever is read later was caused by the test itself. An ASSERT that
    // fails in here leaves just this helper, not the calling test, which then runs on with
    // whatever handle is left.
    void start(int row, uint32_t debug = kTrace, uint8_t retries = 0)
    {
        if (handle)
        {
            // The library lets go of the old drive before startModel() puts another one in its
            // place.
            ASSERT_EQ(discmech_shutdown(handle), 0);
        }
        // Cleared before the model starts, so that if starting or opening fails the next start()
        // does not shut the same handle down a second time.
        handle = nullptr;
        startModel({"odd-model", "--profile=" + std::to_string(row)});
        ASSERT_EQ(open(quietConfig(debug, retries)), 0);
        Recorder::get().take();
        skipLog();
    }
    // Opens the library anew on the model that is already running, which keeps the inquiry data,
    // temperature and other situations scripted so far. Decisions taken during open, such as the
    // handler's model number, can be tested this way after the drive has been changed.
    void reopen(uint32_t debug = kTrace, uint8_t retries = 0)
    {
        if (handle)
        {
            ASSERT_EQ(discmech_shutdown(handle), 0);
        }
        handle = nullptr;
        ASSERT_EQ(open(quietConfig(debug, retries)), 0);
        Recorder::get().take();
        skipLog();
    }
    // Runs one poll and hands back the callbacks recorded since the last take(), which are those
    // of this poll as long as earlier ones were drained. A differing return code is a non-fatal
    // failure. Tests that cannot name one exact code call discmech_poll_drive() themselves.
    std::vector<Event> poll(int want = 0)
    {
        EXPECT_EQ(discmech_poll_drive(handle), want);
        return Recorder::get().take();
    }
    // Polls until a poll reports nothing new.
    void settle()
    {
        // Ten polls without a pause are the limit. An empty poll means that the reported state did
        // not change, not that the drive is idle: a mechanism held in one long phase looks settled
        // too. The events are dropped, so callers look at reported() afterwards. Running out of
        // polls records a failure but lets the test go on.
        for (int i = 0; i < 10; ++i)
            if (poll().empty())
                return;
        ADD_FAILURE() << "the drive does not settle";
    }
    // Replaces the model's INQUIRY answer, sent to it as a hex string. The library has read the
    // old answer when it opened the drive, so a reopen() must follow before the new product
    // counts. Vendor strings are padded to the eight characters of the INQUIRY field, as in
    // "FJ-TEN  ".
    void inquiry(const std::string& vendor, const std::string& product)
    {
        std::array<uint8_t, 96> const q = mediasim::inquiryData(vendor, product, "1.10", "0AB01FT1012345678901");
        ASSERT_EQ(cmd("inquiry " + devsim::toHex(q.data(), q.size())), "ok");
    }
    // A reference to the library's live record, so it changes with the next poll. Tests that
    // compare before and after have to copy it into a value first, and the handle must be open.
    const discmech_reported_state_t& reported() { return handle->reported; }
    static bool has(const std::vector<Event>& ev, Event e) { return std::find(ev.begin(), ev.end(), e) != ev.end(); }
};

// Pins the raw-to-temperature tables at selected indices and checks their shape in between. The
// index is the raw byte, the entry is in tenths of a degree: 1160 at index 0 is 116 degrees, the
// value that the raw-zero test below sees reported.
TEST(TemperatureTables, AnchorsAreExactAndTheTablesNeverRise)
{
    struct Row
    {
        int table;
        // Expected entries for the indices 0 to 4, for 32 to 224 in steps of 32, and for 253 to
        // 255.
        std::vector<int> head, every32, tail;
        int zeroAt;
    } const rows[] = {
        {0, {1160, 1150, 1130, 1120, 1100}, {820, 640, 520, 400, 300, 190, 50}, {-170, -180, -190}, 232},
        {1, {1160, 1150, 1130, 1120, 1100}, {820, 640, 520, 400, 300, 190, 50}, {-170, -180, -190}, 232},
        {2, {1280, 1270, 1240, 1220, 1200}, {860, 660, 530, 420, 310, 200, 70}, {-120, -130, -140}, 237},
    };
    for (const Row& r : rows)
    {
        const discmech::TemperatureTable& t = discmech::kTemperatureTables[r.table];
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(t.tenths[i], r.head[i]) << r.table << " at " << i;
        // k runs from 0 to 6, which gives the indices 32, 64 and so on up to 224.
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ(t.tenths[32 * (k + 1)], r.every32[k]) << r.table << " at " << 32 * (k + 1);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(t.tenths[253 + i], r.tail[i]) << r.table;
        EXPECT_EQ(t.tenths[r.zeroAt], 0);
        // A positive left neighbour makes zeroAt the first zero entry, not just one of several.
        // Table 0 must still be above zero at 231 and reach zero at 232.
        EXPECT_GT(t.tenths[r.zeroAt - 1], 0);
        // Equal neighbours are allowed, a rise is not. Together with the anchors this confines the
        // entries that are not listed: those between 32 and 64 of table 0 must lie between 820 and
        // 640.
        for (int i = 1; i < 256; ++i)
            EXPECT_LE(t.tenths[i], t.tenths[i - 1]) << r.table << " at " << i;
    }
}

// Ties each profile to what the library derives from it at open: the matched row, the poll
// function, the optional operations, and the type, class and slot count given to clients. A change
// to the matching order or to a handler's operations shows up here first.
TEST_F(DriveModelTest, EveryRowSelectsItsHandler)
{
    struct Row
    {
        int row;
        int (*poll)(discmech_interface_t*, discmech_reported_state_t*);
        uint32_t type, cls;
        uint8_t slots;
        // Stands for two optional operations, setting the speed and reading the laser-on time; a
        // handler in this table has both or neither.
        bool speed;
    } const rows[] = {
        {1, drive_fujitsu_status, DISCMECH_DRIVE_SINGLESLOT, DISCMECH_CLASS_DVD_ROM, 1, true},
        {2, drive_matsushita_status, DISCMECH_DRIVE_CHANGER, DISCMECH_CLASS_DVD_ROM, 6, true},
        {3, drive_matsushita_status, DISCMECH_DRIVE_CHANGER, DISCMECH_CLASS_DVD_ROM, 6, true},
        {4, drive_matsushita_sngl_status, DISCMECH_DRIVE_SINGLESLOT, DISCMECH_CLASS_DVD_ROM, 1, true},
        {5, drive_matsushita_sngl_status, DISCMECH_DRIVE_SINGLESLOT, DISCMECH_CLASS_DVD_ROM, 1, true},
        {6, drive_shinwa_status, DISCMECH_DRIVE_SINGLESLOT, DISCMECH_CLASS_CD_ROM, 1, false},
        {7, drive_philips_status, DISCMECH_DRIVE_SINGLESLOT, DISCMECH_CLASS_CD_ROM, 1, false},
        {8, drive_philips_status, DISCMECH_DRIVE_SINGLESLOT, DISCMECH_CLASS_CD_ROM, 1, false},
        {9, drive_philips_dvdm5_status, DISCMECH_DRIVE_SINGLESLOT, DISCMECH_CLASS_DVD_ROM, 1, false},
        {10, drive_philips_dvdm7_status, DISCMECH_DRIVE_SINGLESLOT, DISCMECH_CLASS_DVD_ROM, 1, false},
        {11, drive_alpine_status, DISCMECH_DRIVE_SINGLESLOT, DISCMECH_CLASS_DVD_ROM, 1, true},
        {12, drive_alpine_status, DISCMECH_DRIVE_SINGLESLOT, DISCMECH_CLASS_DVD_ROM, 1, true},
        {13, drive_alpine_status, DISCMECH_DRIVE_SINGLESLOT, DISCMECH_CLASS_DVD_ROM, 1, true},
        {14, drive_alpine_status, DISCMECH_DRIVE_CHANGER, DISCMECH_CLASS_DVD_ROM, 6, true},
        {15, drive_alpine_status, DISCMECH_DRIVE_SINGLESLOT, DISCMECH_CLASS_DVD_ROM, 1, true},
        {16, drive_alpine_status, DISCMECH_DRIVE_SINGLESLOT, DISCMECH_CLASS_DVD_ROM, 1, true},
        {17, drive_alpine_status, DISCMECH_DRIVE_SINGLESLOT, DISCMECH_CLASS_DVD_ROM, 1, true},
    };
    for (const Row& r : rows)
    {
        if (handle)
        {
            ASSERT_EQ(discmech_shutdown(handle), 0);
        }
        handle = nullptr;
        startModel({"odd-model", "--profile=" + std::to_string(r.row)});
        ASSERT_EQ(open(quietConfig(kTrace)), 0);
        // The match returns an index counted from 0 while the profiles count from 1, hence the
        // added one.
        EXPECT_EQ(rawatapictrl_match(ctrl()->drive_info.vendor_id, ctrl()->drive_info.product_id) + 1, r.row);
        EXPECT_EQ(raw()->ops.poll, r.poll) << "row " << r.row;
        EXPECT_EQ(raw()->ops.drivespeed_set != nullptr, r.speed) << "row " << r.row;
        EXPECT_EQ(raw()->ops.laserontime != nullptr, r.speed) << "row " << r.row;
        discmech_drive_info_t info{};
        ASSERT_EQ(discmech_get_drive_info(handle, &info), 0);
        EXPECT_EQ(info.drive_type, r.type) << "row " << r.row;
        EXPECT_EQ(info.drive_class, r.cls) << "row " << r.row;
        EXPECT_EQ(info.num_slots, r.slots) << "row " << r.row;
        // Selecting a slot and initialising the mechanism exist for changers alone; a single-slot
        // drive must leave both pointers null.
        bool const changer = r.type == DISCMECH_DRIVE_CHANGER;
        EXPECT_EQ(raw()->ops.select_slot != nullptr, changer) << "row " << r.row;
        EXPECT_EQ(raw()->ops.init_mechanism != nullptr, changer) << "row " << r.row;
        // The first poll reports everything: the reported state starts at -1.
        Recorder::get().take();
        std::vector<Event> const ev = poll();
        std::vector<uint32_t> kinds;
        for (const Event& e : ev)
            kinds.push_back(e.event);
        // Comparing whole vectors pins the order of the callbacks as well as their kinds, and
        // rules out a kind reported twice.
        EXPECT_EQ(kinds, (std::vector<uint32_t>{DISCMECH_CB_STATUS_MECHANICAL, DISCMECH_CB_STATUS_DISC,
                                                DISCMECH_CB_INFO_SLOT, DISCMECH_CB_STATUS_DOOR, DISCMECH_CB_INFO_DISC,
                                                DISCMECH_CB_INFO_TEMPERATURE, DISCMECH_CB_ERROR_CODE}))
            << "row " << r.row;
    }
}

// The product strings overlap, so the most specific one has to win: "DV-05B3F" is model 5,
// "DV-05B3" model 4 and plain "DV-05" model 3, although the last is a prefix of the other two. The
// model number in turn decides how the temperature is read and whether the class is BD-ROM.
TEST_F(DriveModelTest, FjTenModelNumbersByProductIdAndTheirTemperatures)
{
    start(1);
    struct Row
    {
        const char* product;
        int model;
        int celsius; // sensor
        // Equals the sensor value except for model 0, which is expected to report INT32_MIN
        // although the sensor stands at 40.
        int32_t reported;
    } const rows[] = {
        {"BD-ROM BD-01", 7, 40, 40}, {"DV-05FT2", 6, -5, -5}, {"DV-05B3F", 5, 40, 40},
        {"DV-05B3", 4, 41, 41},      {"DV-05", 3, 30, 30},    {"DV-04FEAT1", 2, 116, 116},
        {"DV-04FT1", 2, 116, 116},   {"DV-04", 1, 116, 116},  {"DV-03", 0, 40, INT32_MIN},
    };
    for (const Row& r : rows)
    {
        inquiry("FJ-TEN  ", r.product);
        ASSERT_EQ(cmd("temperature " + std::to_string(r.celsius)), "ok");
        // The product is evaluated during open, so the new inquiry data has to be in place by now.
        // Opening again also makes the poll below the first one, whose reading is not averaged
        // with that of the row before.
        reopen();
        std::vector<plat::test::SlogRecord> const lines = slog("libdiscmech:drive_fujitsu_init:: drive model(");
        ASSERT_FALSE(lines.empty());
        // Earlier opens may have logged the same kind of line, so the newest one is taken for this
        // row.
        EXPECT_NE(lines.back().text.find("drive model(" + std::to_string(r.model) + ")"), std::string::npos)
            << r.product << ": " << lines.back().text;
        discmech_drive_info_t info{};
        ASSERT_EQ(discmech_get_drive_info(handle, &info), 0);
        EXPECT_EQ(info.drive_class, uint32_t(r.model == 7 ? DISCMECH_CLASS_BD_ROM : DISCMECH_CLASS_DVD_ROM));
        // The first reading is taken as it is (no mean yet).
        poll();
        EXPECT_EQ(reported().temperature.current, r.reported) << r.product;
    }
}

// Raw 0 is a valid index and must not be mistaken for a missing reading. Entry 0 holds 1160
// tenths, which has to come out as 116 degrees, status HIGH and the temperature error.
TEST_F(DriveModelTest, RawZeroOnModelTwoReadsAsTheTablesFirstEntry)
{
    start(1);
    // 116 degrees is the first entry: the drive reports raw 0.
    ASSERT_EQ(cmd("temperature 116"), "ok");
    poll();
    EXPECT_EQ(reported().temperature.current, 116);
    EXPECT_EQ(reported().temperature.status, DISCMECH_TEMPERATURE_HIGH);
    EXPECT_EQ(reported().error_code, DISCMECH_ERROR_TEMPERATURE);
}

// Covers the three outcomes of the PLDS temperature read. A reading of 60 is passed on unchanged.
// At 30 the status is UNKNOWN with INT32_MIN as the value and no error. At 95 the status is HIGH
// with an error, and the value expected is 91, not 95.
TEST_F(DriveModelTest, PldsTemperatureBytes)
{
    struct Row
    {
        int celsius;
        int32_t status, current, error;
    } const rows[] = {
        {95, DISCMECH_TEMPERATURE_HIGH, 91, DISCMECH_ERROR_TEMPERATURE},
        {30, DISCMECH_TEMPERATURE_UNKNOWN, INT32_MIN, DISCMECH_ERROR_NONE},
        {60, DISCMECH_TEMPERATURE_OK, 60, DISCMECH_ERROR_NONE},
    };
    for (const Row& r : rows)
    {
        // A new model and handle per row keep the reading a first one; on a handle that had
        // already polled, the previous row's temperature could enter the result.
        start(9);
        ASSERT_EQ(cmd("insert " + discPath("dvd-video.disc")), "ok");
        ASSERT_EQ(cmd("temperature " + std::to_string(r.celsius)), "ok");
        poll();
        EXPECT_EQ(reported().temperature.status, r.status) << r.celsius;
        EXPECT_EQ(reported().temperature.current, r.current) << r.celsius;
        EXPECT_EQ(reported().error_code, r.error) << r.celsius;
    }
}

// A temperature read that ends with sense data is evaluated as a value of 0, and what that means
// depends on the handler's own range.
TEST_F(DriveModelTest, TemperatureAnswersWithSenseReadAsZero)
{
    // PLDS: 0 is below 50, UNKNOWN; Alpine: OK at 0 degrees.
    start(9);
    ASSERT_EQ(cmd("insert " + discPath("dvd-video.disc")), "ok");
    ASSERT_EQ(cmd("temperature 60"), "ok");
    // The list is used up by successive 0xFC commands: 0 lets the first one through and the second
    // one gets the sense code. A change in the order or number of 0xFC commands within a poll
    // would hit a different read.
    ASSERT_EQ(cmd("sense op=FC 0 0x052400"), "ok"); // the loader read passes, the temperature read not
    poll();
    EXPECT_EQ(reported().temperature.status, DISCMECH_TEMPERATURE_UNKNOWN);
    EXPECT_EQ(reported().temperature.current, INT32_MIN);

    start(11);
    ASSERT_EQ(cmd("temperature 60"), "ok");
    ASSERT_EQ(cmd("sense op=FD 0x052400"), "ok");
    poll();
    // Zero lies inside the Alpine range of -20 to 87, so the failed read shows up as an ordinary 0
    // degrees, unlike on row 9 above.
    EXPECT_EQ(reported().temperature.status, DISCMECH_TEMPERATURE_OK);
    EXPECT_EQ(reported().temperature.current, 0);
    // 88 is above the Alpine limit.
    ASSERT_EQ(cmd("temperature 88"), "ok");
    poll();
    // The value itself is left unchecked here: this is the second reading on the handle, and just
    // the first one is reported as it is.
    EXPECT_EQ(reported().temperature.status, DISCMECH_TEMPERATURE_HIGH);
    EXPECT_EQ(reported().error_code, DISCMECH_ERROR_TEMPERATURE);
}

// Looks at the two vendor commands the PLDS handlers send while opening, and at the debug mask's
// effect on the retry budget. The second open, with the shorter mask, shows that the budget of 3
// is otherwise kept.
TEST_F(DriveModelTest, PldsSetUpCommandsAndTheRetryBudget)
{
    for (int row : {9, 10})
    {
        if (handle)
        {
            ASSERT_EQ(discmech_shutdown(handle), 0);
        }
        handle = nullptr;
        startModel({"odd-model", "--profile=" + std::to_string(row)});
        // start() is not used here because it skips the log after opening, and the commands of the
        // open are the ones wanted. The log is skipped before the open instead.
        skipLog();
        ASSERT_EQ(open(quietConfig(kTrace, 3)), 0);
        std::vector<std::string> const sent = cdbs();
        auto at = std::find(sent.begin(), sent.end(), "FB0055070200000000000000");
        ASSERT_NE(at, sent.end()) << row;
        // Needed before the dereference below: if the first command were the last one logged, at +
        // 1 would be the end iterator. The pair has to be adjacent and in this order.
        ASSERT_NE(at + 1, sent.end());
        EXPECT_EQ(*(at + 1), "FB0055050000000000000000");
        EXPECT_EQ(ctrl()->generic.common->retry_budget, 0);
        EXPECT_FALSE(slog(":: AUTO_RETRY option ignored(TEMP)").empty());
        // Without the sense trace the budget stays.
        reopen(DISCMECH_DEBUG_INTERFACE, 3);
        EXPECT_EQ(ctrl()->generic.common->retry_budget, 3);
    }
}

// The loader position read from the drive takes precedence over its sense. Position 17 turns a
// settled, loaded drive into LOADING with an unknown disc status, and switching the scripted
// position off brings STEADY back, so the override does not stick.
TEST_F(DriveModelTest, PldsLoaderPositionOverridesTheDrivesSense)
{
    start(9);
    ASSERT_EQ(cmd("insert " + discPath("dvd-video.disc")), "ok");
    // Settling first makes sure that the change seen below comes from the loader position and not
    // from the disc still being detected.
    settle();
    EXPECT_EQ(reported().mechanical_status, DISCMECH_MECHANICAL_STATUS_STEADY);
    ASSERT_EQ(cmd("drive loader 17"), "ok");
    poll();
    EXPECT_EQ(reported().mechanical_status, DISCMECH_MECHANICAL_STATUS_LOADING);
    EXPECT_EQ(reported().disc_status, DISCMECH_DISC_STATUS_UNKNOWN);
    ASSERT_EQ(cmd("drive loader off"), "ok");
    poll();
    EXPECT_EQ(reported().mechanical_status, DISCMECH_MECHANICAL_STATUS_STEADY);
}

// Each handler's own poll rules, one situation a case: a case with a disc
// polls it settled first; a temperature case polls once, the first reading
// being taken as it is. kAny leaves a field unchecked.
TEST_F(DriveModelTest, PollRulesPerRow)
{
    // Lies outside the range of 32-bit values, so it cannot be confused with INT32_MIN, which is a
    // real expected temperature in other tests.
    constexpr int64_t kAny = INT64_MIN;
    struct Row
    {
        int row;
        const char* disc;
        // Model commands, sent in this order after the disc has settled and before the one poll
        // that is judged.
        std::vector<std::string> situation;
        // Expected return code of the judged poll. A non-zero code also demands that no callback
        // fires and the reported state stays as it was.
        int rc;
        // 64-bit so that signed values such as -21 degrees and the unsigned enumerations fit in
        // one table without changing value, next to kAny.
        int64_t mech, discStatus, medium, slot1, error, tempStatus, temp;
    } const rows[] = {
        // Matsushita single slot, model 1: the medium code and the mechanism's
        // flags, a signed temperature that is LOW from -21.
        {5,
         "dvd-video.disc",
         {"drive medium-code 130"},
         0,
         DISCMECH_MECHANICAL_STATUS_EJECTING,
         DISCMECH_DISC_STATUS_UNKNOWN,
         kAny,
         kAny,
         kAny,
         kAny,
         kAny},
        {5,
         "dvd-video.disc",
         {"drive double-insertion on"},
         0,
         kAny,
         DISCMECH_DISC_STATUS_LOAD_EJECT_FAILURE,
         kAny,
         kAny,
         DISCMECH_ERROR_DOUBLEDISCINSERTION,
         kAny,
         kAny},
        {5,
         nullptr,
         {"temperature -21"},
         0,
         kAny,
         kAny,
         kAny,
         kAny,
         DISCMECH_ERROR_TEMPERATURE,
         DISCMECH_TEMPERATURE_LOW,
         -21},
        // Philips: the media detection names a DVD (not READ CAPACITY's CD);
        // the unsigned byte 18 with state 2 is HIGH.
        {8,
         "dvd-video.disc",
         {},
         0,
         DISCMECH_MECHANICAL_STATUS_STEADY,
         DISCMECH_DISC_STATUS_LOADED,
         DISCMECH_MEDIUM_DVD,
         DISCMECH_SLOT_STATUS_DISCIN,
         kAny,
         kAny,
         kAny},
        {8,
         nullptr,
         {"temperature 95"},
         0,
         kAny,
         kAny,
         kAny,
         kAny,
         DISCMECH_ERROR_TEMPERATURE,
         DISCMECH_TEMPERATURE_HIGH,
         95},
        // PLDS: the loader position replaces the drive's sense.
        {9,
         "dvd-video.disc",
         {"drive loader 1"},
         0,
         DISCMECH_MECHANICAL_STATUS_STEADY,
         DISCMECH_DISC_STATUS_EJECTED,
         kAny,
         DISCMECH_SLOT_STATUS_DISCIN,
         kAny,
         kAny,
         kAny},
        {9,
         "dvd-video.disc",
         {"drive loader 2"},
         0,
         DISCMECH_MECHANICAL_STATUS_STEADY,
         DISCMECH_DISC_STATUS_NO_DISC,
         kAny,
         DISCMECH_SLOT_STATUS_EMPTY,
         kAny,
         kAny,
         kAny},
        {10,
         "dvd-video.disc",
         {"drive loader 5"},
         0,
         DISCMECH_MECHANICAL_STATUS_EJECTING,
         DISCMECH_DISC_STATUS_UNKNOWN,
         kAny,
         kAny,
         kAny,
         kAny,
         kAny},
        {10,
         "dvd-video.disc",
         {"drive loader 20"},
         0,
         DISCMECH_MECHANICAL_STATUS_LOADING,
         DISCMECH_DISC_STATUS_UNKNOWN,
         kAny,
         kAny,
         kAny,
         kAny,
         kAny},
        {9,
         "dvd-video.disc",
         {"drive loader 131"},
         0,
         kAny,
         DISCMECH_DISC_STATUS_LOAD_EJECT_FAILURE,
         kAny,
         kAny,
         DISCMECH_ERROR_MECHANICAL,
         kAny,
         kAny},
        {10,
         "dvd-video.disc",
         {"drive loader 200"},
         0,
         DISCMECH_MECHANICAL_STATUS_STEADY,
         DISCMECH_DISC_STATUS_LOADED,
         DISCMECH_MEDIUM_DVD,
         kAny,
         DISCMECH_ERROR_NONE,
         kAny,
         kAny},
        // 3 keeps a spindle code of TEST UNIT READY; the DVD-M7 also keeps 0x023A01.
        {9,
         "dvd-video.disc",
         {"drive loader 3", "sense op=00 0x040902"},
         0,
         DISCMECH_MECHANICAL_STATUS_STEADY,
         DISCMECH_DISC_STATUS_LOADED,
         DISCMECH_MEDIUM_INVALID,
         DISCMECH_SLOT_STATUS_DISCIN,
         DISCMECH_ERROR_SPINDLE,
         kAny,
         kAny},
        {10,
         "dvd-video.disc",
         {"drive loader 3", "sense op=00 0x023A01"},
         0,
         DISCMECH_MECHANICAL_STATUS_STEADY,
         DISCMECH_DISC_STATUS_LOADED,
         DISCMECH_MEDIUM_INVALID,
         DISCMECH_SLOT_STATUS_DISCIN,
         kAny,
         kAny,
         kAny},
        {9,
         "dvd-video.disc",
         {"drive loader 3", "sense op=00 0x023A01"},
         0,
         DISCMECH_MECHANICAL_STATUS_STEADY,
         DISCMECH_DISC_STATUS_LOADED,
         DISCMECH_MEDIUM_DVD,
         kAny,
         kAny,
         kAny,
         kAny},
        // Alpine: the temperature byte of 0xFD (HIGH above 87, LOW below -20),
        // its sense mapping and the internal target failure.
        {12,
         nullptr,
         {"temperature 88"},
         0,
         kAny,
         kAny,
         kAny,
         kAny,
         DISCMECH_ERROR_TEMPERATURE,
         DISCMECH_TEMPERATURE_HIGH,
         88},
        {16, nullptr, {"temperature 87"}, 0, kAny, kAny, kAny, kAny, DISCMECH_ERROR_NONE, DISCMECH_TEMPERATURE_OK, 87},
        {13,
         nullptr,
         {"temperature -21"},
         0,
         kAny,
         kAny,
         kAny,
         kAny,
         DISCMECH_ERROR_NONE,
         DISCMECH_TEMPERATURE_LOW,
         -21},
        {13,
         "dvd-video.disc",
         {"sense op=00 0x020401"},
         0,
         DISCMECH_MECHANICAL_STATUS_STEADY,
         DISCMECH_DISC_STATUS_LOADED,
         kAny,
         kAny,
         kAny,
         kAny,
         kAny},
        {17,
         "dvd-video.disc",
         {"sense op=00 0x023A00"},
         0,
         DISCMECH_MECHANICAL_STATUS_STEADY,
         DISCMECH_DISC_STATUS_NO_DISC,
         kAny,
         DISCMECH_SLOT_STATUS_EMPTY,
         kAny,
         kAny,
         kAny},
        {15, "dvd-video.disc", {"sense op=00 0x044400"}, 5, kAny, kAny, kAny, kAny, kAny, kAny, kAny},
    };
    // One round is a fresh drive, an optional settled disc, the scripted situation and a single
    // poll. For row 15 with sense 0x044400 all the fields are kAny, so the return code 5 and the
    // unchanged state are the whole check.
    for (const Row& r : rows)
    {
        // Label for failure messages, built from the first command alone: the two row 9 cases with
        // "drive loader 3" share it and differ in their second command.
        std::string const name = std::to_string(r.row) + (r.situation.empty() ? "" : " " + r.situation[0]);
        start(r.row);
        if (r.disc)
        {
            ASSERT_EQ(cmd("insert " + discPath(r.disc)), "ok") << name;
            settle();
        }
        for (const std::string& c : r.situation)
            ASSERT_EQ(cmd(c), "ok") << name;
        // Copied by value, since reported() refers to the record that the next line's poll may
        // change.
        discmech_reported_state_t const before = reported();
        std::vector<Event> const ev = poll(r.rc);
        if (r.rc != 0)
        {
            EXPECT_TRUE(ev.empty()) << name;
            // Compares the whole record byte by byte, so a field missing from the table below
            // would also give away a partial update.
            EXPECT_EQ(std::memcmp(&before, &reported(), sizeof before), 0) << name;
        }
        const discmech_reported_state_t& got = reported();
        // Brings the differently typed fields to one width, so that a single loop can compare them
        // and name the one that differs.
        struct Field
        {
            const char* what;
            int64_t want, got;
        } const fields[] = {
            {"mechanical", r.mech, got.mechanical_status},
            {"disc status", r.discStatus, got.disc_status},
            {"medium", r.medium, int64_t(got.disc.medium)},
            {"slot 1", r.slot1, int64_t(got.slot.slot_status[0])},
            {"error", r.error, got.error_code},
            {"temperature status", r.tempStatus, int64_t(got.temperature.status)},
            {"temperature", r.temp, got.temperature.current},
        };
        for (const Field& f : fields)
        {
            if (f.want != kAny)
            {
                EXPECT_EQ(f.want, f.got) << name << ": " << f.what;
            }
        }
    }
}

// A disc inserted, detected, ejected and taken out, per handler.
TEST_F(DriveModelTest, SingleSlotTrayAndMediumSituations)
{
    struct Row
    {
        // One profile for each poll function of the single-slot drives. Row 6 is the CD-ROM drive
        // that gets a CD, and row 10 checks the CD case on a DVD drive.
        int row;
        const char* disc;
        uint32_t medium;
    } const rows[] = {
        {1, "dvd-video.disc", DISCMECH_MEDIUM_DVD},  {4, "dvd-video.disc", DISCMECH_MEDIUM_DVD},
        {6, "cd-data.disc", DISCMECH_MEDIUM_CD},     {7, "dvd-video.disc", DISCMECH_MEDIUM_DVD},
        {9, "dvd-video.disc", DISCMECH_MEDIUM_DVD},  {10, "cd-audio.disc", DISCMECH_MEDIUM_CD},
        {11, "dvd-video.disc", DISCMECH_MEDIUM_DVD},
    };
    for (const Row& r : rows)
    {
        start(r.row);
        settle();
        EXPECT_EQ(reported().door_status, DISCMECH_DOOR_STATUS_CLOSED) << r.row;
        // With no disc in the drive the medium is UNKNOWN, not INVALID; INVALID is what other
        // tests expect for a loaded disc that cannot be used.
        EXPECT_EQ(reported().disc.medium, uint32_t(DISCMECH_MEDIUM_UNKNOWN)) << r.row;
        ASSERT_EQ(cmd("insert " + discPath(r.disc)), "ok");
        settle();
        EXPECT_EQ(reported().disc.medium, r.medium) << r.row;
        EXPECT_EQ(reported().slot.slot_status[0], uint32_t(DISCMECH_SLOT_STATUS_DISCIN)) << r.row;
        EXPECT_EQ(reported().mechanical_status, DISCMECH_MECHANICAL_STATUS_STEADY) << r.row;
        // The button works as a toggle: this press opens the door, the one after the removal
        // closes it. Settling between the steps lets the library report each state before the next
        // action changes it.
        ASSERT_EQ(cmd("button"), "ok");
        settle();
        EXPECT_EQ(reported().door_status, DISCMECH_DOOR_STATUS_OPEN) << r.row;
        ASSERT_EQ(cmd("remove"), "ok");
        settle();
        EXPECT_EQ(reported().disc.medium, uint32_t(DISCMECH_MEDIUM_UNKNOWN)) << r.row;
        ASSERT_EQ(cmd("button"), "ok");
        settle();
        EXPECT_EQ(reported().door_status, DISCMECH_DOOR_STATUS_CLOSED) << r.row;
    }
}

// Becoming ready, told by TEST UNIT READY or by REQUEST SENSE after a clean
// TEST UNIT READY, to a drive with a loaded disc.
TEST_F(DriveModelTest, TheSenseCodeComesFromTestUnitReadyThenRequestSense)
{
    struct Row
    {
        int row;
        int32_t mech; // the PLDS loader position overrides; the Alpine mapping ignores it for a loaded disc
    } const rows[] = {
        {1, DISCMECH_MECHANICAL_STATUS_LOADING}, {4, DISCMECH_MECHANICAL_STATUS_LOADING},
        {6, DISCMECH_MECHANICAL_STATUS_LOADING}, {9, DISCMECH_MECHANICAL_STATUS_STEADY},
        {11, DISCMECH_MECHANICAL_STATUS_STEADY},
    };
    for (const Row& r : rows)
        for (const char* op : {"00", "03"})
        {
            // Both opcodes get their own drive, so the state left by the first scripted code
            // cannot influence the second round.
            start(r.row);
            ASSERT_EQ(cmd("insert " + discPath(r.row == 6 ? "cd-data.disc" : "dvd-video.disc")), "ok");
            settle();
            // Guards the comparison below. Rows 1, 4 and 6 must move from STEADY to LOADING, which
            // proves something only if they were STEADY before.
            ASSERT_EQ(reported().mechanical_status, DISCMECH_MECHANICAL_STATUS_STEADY) << r.row;
            ASSERT_EQ(cmd(std::string("sense op=") + op + " 0x020401"), "ok");
            poll();
            EXPECT_EQ(reported().mechanical_status, r.mech) << r.row << " op " << op;
        }
}

// If TEST UNIT READY does not get through, the poll has learned nothing about the drive. It must
// return an error and leave both the clients and the reported record with the last known state.
TEST_F(DriveModelTest, ATransportErrorOfTestUnitReadyEmitsNothing)
{
    for (int row : {1, 4, 6, 9, 11})
    {
        start(row);
        settle();
        discmech_reported_state_t const before = reported();
        ASSERT_EQ(cmd("cam op=00 4"), "ok");
        // Called directly because any non-zero code will do, whereas poll() compares with one
        // exact value.
        EXPECT_NE(discmech_poll_drive(handle), 0) << row;
        EXPECT_TRUE(Recorder::get().take().empty()) << row;
        EXPECT_EQ(std::memcmp(&before, &reported(), sizeof before), 0) << row;
    }
}

// REQUEST SENSE is optional input for four of these handlers: they complete the poll without it.
// The handler of row 4 treats the failure as fatal and returns EIO. Only the return code is
// judged, so the same DVD can be used for row 6, a CD-ROM drive.
TEST_F(DriveModelTest, AFailedRequestSenseEndsThePollOnlyOnTheMatsushitaSingleSlot)
{
    for (int row : {1, 4, 6, 9, 11})
    {
        start(row);
        settle();
        ASSERT_EQ(cmd("insert " + discPath("dvd-video.disc")), "ok");
        settle();
        ASSERT_EQ(cmd("cam op=03 4"), "ok");
        int const rc = discmech_poll_drive(handle);
        if (row == 4)
            EXPECT_EQ(rc, EIO);
        else
            EXPECT_EQ(rc, 0) << row;
    }
}

// Follows the vendor mechanism status through its flags, its medium codes and its reset handling
// on a single handle, so each situation has to be switched off before the next.
TEST_F(DriveModelTest, MatsushitaSingleSlotMechanismStatus)
{
    start(4);
    ASSERT_EQ(cmd("insert " + discPath("dvd-video.disc")), "ok");
    settle();
    ASSERT_EQ(cmd("drive double-insertion on"), "ok");
    poll();
    EXPECT_EQ(reported().disc_status, DISCMECH_DISC_STATUS_LOAD_EJECT_FAILURE);
    EXPECT_EQ(reported().error_code, DISCMECH_ERROR_DOUBLEDISCINSERTION);
    // Cleared first, so that medium code 130 alone accounts for EJECTING and the unknown disc
    // status.
    ASSERT_EQ(cmd("drive double-insertion off"), "ok");
    ASSERT_EQ(cmd("drive medium-code 130"), "ok");
    poll();
    EXPECT_EQ(reported().mechanical_status, DISCMECH_MECHANICAL_STATUS_EJECTING);
    EXPECT_EQ(reported().disc_status, DISCMECH_DISC_STATUS_UNKNOWN);
    // A mechanism status answered with a reset twice is read twice and
    // evaluated as read.
    ASSERT_EQ(cmd("drive medium-code off"), "ok");
    // Restricts the count below to the commands of the next poll; the earlier polls have read the
    // mechanism status as well.
    skipLog();
    ASSERT_EQ(cmd("sense op=F4 0x062800 0x062800"), "ok");
    poll();
    std::vector<std::string> const sent = cdbs();
    // Two reset answers are scripted and a third read would get a clean one. A count of exactly 2
    // therefore shows that the handler repeats the read once and then goes on instead of trying
    // until it succeeds.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "F40000000600000000000000"), 2);
    EXPECT_FALSE(slog("::Unrecoverable mechanism status, skip_analysis").empty());
}

// Fixes the exact command bytes for both speeds. The medium can select a different command: row 4
// uses opcode F2 for a DVD and BB for a CD, while rows 1 and 11 send the same bytes for both.
TEST_F(DriveModelTest, SpeedCommandsPerHandler)
{
    struct Row
    {
        int row;
        const char* disc;
        uint32_t medium;
        const char* standard;
        const char* high;
    } const rows[] = {
        {1, "dvd-video.disc", DISCMECH_MEDIUM_DVD, "EA0000000000000000000000", "EA0100000000000000000000"},
        {1, "cd-data.disc", DISCMECH_MEDIUM_CD, "EA0000000000000000000000", "EA0100000000000000000000"},
        {4, "dvd-video.disc", DISCMECH_MEDIUM_DVD, "F20000010000000000000000", "F20000040000000000000000"},
        {4, "cd-data.disc", DISCMECH_MEDIUM_CD, "BB0000B00000000000000000", "BB0008400000000000000000"},
        {11, "dvd-video.disc", DISCMECH_MEDIUM_DVD, "BB0000000000000000000000", "BB00FFFE0000000000000000"},
        {11, "cd-data.disc", DISCMECH_MEDIUM_CD, "BB0000000000000000000000", "BB00FFFE0000000000000000"},
    };
    for (const Row& r : rows)
    {
        start(r.row);
        ASSERT_EQ(cmd("insert " + discPath(r.disc)), "ok");
        settle();
        ASSERT_EQ(reported().disc.medium, r.medium);
        // The comparison below wants exactly two commands, so those of the insertion and the polls
        // must be out of the way.
        skipLog();
        uint32_t mode = DISCMECH_SPEEDMODE_STANDARD;
        EXPECT_EQ(discmech_drivespeed_set(handle, r.medium, &mode), 0);
        mode = DISCMECH_SPEEDMODE_HIGH;
        EXPECT_EQ(discmech_drivespeed_set(handle, r.medium, &mode), 0);
        EXPECT_EQ(cdbs(), (std::vector<std::string>{r.standard, r.high})) << r.row << " " << r.disc;
        uint32_t got = 9;
        EXPECT_EQ(discmech_drivespeed_get(handle, r.medium, &got), 0);
        EXPECT_EQ(got, uint32_t(DISCMECH_SPEEDMODE_HIGH));
        // A medium without an entry is not supported.
        EXPECT_EQ(discmech_drivespeed_set(handle, DISCMECH_MEDIUM_BD, &mode), ENOTSUP);
        // A high mode is applied again to a new medium of that kind.
        ASSERT_EQ(cmd("button"), "ok");
        settle();
        ASSERT_EQ(cmd("remove"), "ok");
        settle();
        ASSERT_EQ(cmd("insert " + discPath(r.disc)), "ok");
        // Skipped after the insertion but before the door closes. The high-speed command found
        // below was therefore sent by the library on its own for the new disc, and is not left
        // over from the calls above.
        skipLog();
        ASSERT_EQ(cmd("button"), "ok");
        settle();
        std::vector<std::string> const sent = cdbs();
        EXPECT_NE(std::find(sent.begin(), sent.end(), r.high), sent.end()) << r.row << " " << r.disc;
    }
    // The CD-ROM drives have no speed: the API answers not supported.
    start(6);
    uint32_t mode = DISCMECH_SPEEDMODE_HIGH;
    // Here the handler has no speed operation at all, and the API's own code comes back. That
    // differs from the ENOTSUP expected above, where the operation exists but does not know the
    // medium.
    EXPECT_EQ(discmech_drivespeed_set(handle, DISCMECH_MEDIUM_CD, &mode), DISCMECH_ERR_NOT_SUPPORTED);
}

TEST_F(DriveModelTest, LaserOnTimes)
{
    struct Row
    {
        int row;
        // Null keeps the inquiry data that belongs to the profile.
        const char* product; // FJ-TEN only
        // The first 20 bytes of the structure as five big-endian 32-bit numbers: DVD, CD, two BD
        // groups and the total. The total 1, 44 is 256 + 44 = 300, the sum of 100 and 200. For the
        // BD-ROM the BD groups are 300 and 400 (1, 144), and the total 3, 232 is 768 + 232 = 1000.
        std::vector<uint8_t> want;
    } const rows[] = {
        // DVD 100, CD 200; no BD times: bytes 9-11 and 13-15 cleared.
        {11, nullptr, {0, 0, 0, 100, 0, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 44}},
        {4, nullptr, {0, 0, 0, 100, 0, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 44}},
        // The FJ-TEN reads all four groups, BD-ROM sums them.
        {1, "DV-04FT1", {0, 0, 0, 100, 0, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 44}},
        {1, "BD-ROM BD-01", {0, 0, 0, 100, 0, 0, 0, 200, 0, 0, 1, 44, 0, 0, 1, 144, 0, 0, 3, 232}},
    };
    for (const Row& r : rows)
    {
        start(r.row);
        if (r.product)
        {
            inquiry("FJ-TEN  ", r.product);
            reopen();
        }
        // Just the BD-ROM product gets non-zero BD times; the others have zero there, so their
        // total is DVD plus CD.
        bool const bd = r.product && std::string(r.product) == "BD-ROM BD-01";
        ASSERT_EQ(cmd(bd ? "laser 100 200 300 400" : "laser 100 200 0 0"), "ok");
        discmech_laserontime_info_t info;
        // Bytes that the call leaves alone keep 0xAB, which occurs in no expected row, and so fail
        // the comparison. The top byte of the four time groups is set to 0 below and passes either
        // way; the total gets no such preset and has to be written in full.
        std::memset(&info, 0xAB, sizeof info);
        info.bd_high[0] = info.bd_low[0] = 0;
        info.dvd[0] = info.cd[0] = 0;
        ASSERT_EQ(discmech_get_laserontime_info(handle, &info), 0);
        std::vector<uint8_t> const got(reinterpret_cast<uint8_t*>(&info), reinterpret_cast<uint8_t*>(&info) + 20);
        EXPECT_EQ(got, r.want) << r.row;
    }
}

TEST_F(DriveModelTest, ADiscThatNeverBecomesReadyTurnsInvalidAfterFifteenSeconds)
{
    start(1);
    ASSERT_EQ(cmd("insert " + discPath("dvd-video.disc")), "ok");
    settle();
    ASSERT_EQ(reported().disc.medium, uint32_t(DISCMECH_MEDIUM_DVD));
    // The disc stays in, but from here on the drive does not become ready.
    ASSERT_EQ(cmd("drive not-configured on"), "ok");
    auto const begin = std::chrono::steady_clock::now();
    // Twice the expected time, so that a medium that never turns invalid ends in a failed check
    // instead of an endless loop.
    auto const bound = begin + std::chrono::seconds(30);
    while (reported().disc.medium != DISCMECH_MEDIUM_INVALID && std::chrono::steady_clock::now() < bound)
    {
        poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(250)); // the poll period's pace
    }
    EXPECT_EQ(reported().disc.medium, uint32_t(DISCMECH_MEDIUM_INVALID));
    // The clock is read before the first poll that can notice the condition, so the library's own
    // waiting time falls entirely inside this interval.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15));
    // Giving up on the medium changes the medium alone: the disc still counts as loaded and the
    // mechanism as steady.
    EXPECT_EQ(reported().disc_status, DISCMECH_DISC_STATUS_LOADED);
    EXPECT_EQ(reported().mechanical_status, DISCMECH_MECHANICAL_STATUS_STEADY);
}

// The one test here in which the library does the polling. It measures the pace from the time
// stamps in the drive's log, so delays in the test's own reading loop do not distort the result.
TEST_F(DriveModelTest, TheLibrarysPollThreadPollsTheModelEveryHalfSecond)
{
    startModel({"odd-model", "--profile=11"});
    skipLog();
    discmech_config_t c = quietConfig(kTrace);
    c.valid_mask |= DISCMECH_CFG_POLL_PERIOD;
    c.poll_thread = 1;
    c.poll_period_ms = 100; // stored only
    ASSERT_EQ(open(c), 0);
    std::vector<int64_t> turs;
    auto const bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (turs.size() < 3 && std::chrono::steady_clock::now() < bound)
    {
        // Picks out TEST UNIT READY, whose twelve command bytes are zero, as the mark of a poll.
        for (const devsim::LogRecord& r : records("cam"))
            if (const std::string* cdb = r.field("cdb"); cdb && *cdb == "000000000000000000000000")
                turs.push_back(r.ns);
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // reading the log's new lines
    }
    ASSERT_GE(turs.size(), 3u);
    // Taken between the second and third command, so a delay around the first one does not count.
    // At least 450 ms also proves that the configured 100 ms has no effect; the generous upper
    // limit of 2 s leaves room for a busy machine.
    EXPECT_GE(turs[2] - turs[1], 450 * 1000 * 1000LL);
    EXPECT_LE(turs[2] - turs[1], 2000 * 1000 * 1000LL);
    // The first poll reported everything.
    EXPECT_GE(Recorder::get().count(), 7u);
}

// The changers' records begin with the last medium code, the pending
// command, the slot-change flag and the changer mode.
class ChangerTest : public DriveModelTest
{
protected:
    // Reads the handler's private record as a row of 32-bit words, in the order given above: 0 is
    // the medium code, 1 the pending command, 2 the slot-change flag, 3 the mode. It is meaningful
    // just for changer profiles, and a change to the start of those records has to be matched
    // here.
    uint32_t prefix(int i) { return static_cast<const uint32_t*>(ctrl()->generic.status)[i]; }
    // Encodes the command together with its slot: on row 14 selecting slot 2 leaves 2, ejecting
    // slot 2 leaves 18.
    uint32_t pending() { return prefix(1); }
    uint32_t changerMode() { return prefix(3); }
    // The magazine as the model holds it, from its status line.
    std::string magazine()
    {
        std::string const st = cmd("status");
        size_t const at = st.find("slots=");
        // The 6 is the length of "slots=", and the value ends at the next blank. If it is the last
        // item on the line, find() gives npos and substr() cuts the oversized length at the end of
        // the string. Without the item the result is empty.
        return at == std::string::npos ? "" : st.substr(at + 6, st.find(' ', at) - at - 6);
    }
    // A disc put in at slot's open door: ejected there first.
    void fill(int slot, const char* disc = "dvd-video.disc")
    {
        // Slot numbers count from 1. The eject opens the door at this slot, and the model must
        // have finished that movement before the disc goes in.
        ASSERT_EQ(discmech_eject_slot(handle, uint8_t(slot)), 0);
        settle();
        ASSERT_EQ(cmd("drive insert " + std::to_string(slot) + " " + discPath(disc)), "ok");
        settle();
    }
    size_t loadUnloads()
    {
        size_t n = 0;
        // Adds one for each command that begins with A6, the LOAD/UNLOAD opcode. The count reaches
        // back to the last skipLog(), so callers skip the log right before the action they
        // measure.
        for (const std::string& c : cdbs())
            n += c.rfind("A6", 0) == 0;
        return n;
    }
};

TEST_F(ChangerTest, AlpineSelectAndEjectSlot)
{
    start(14);
    settle();
    EXPECT_EQ(discmech_select_slot(handle, 7), DISCMECH_ERR_OUT_OF_RANGE);
    fill(2);
    // Slot 2 sits at index 1, as the array counts from 0.
    EXPECT_EQ(reported().slot.slot_status[1], uint32_t(DISCMECH_SLOT_STATUS_DISCIN));
    ASSERT_EQ(discmech_select_slot(handle, 2), 0);
    EXPECT_EQ(pending(), 2u);
    settle();
    // Twice 0x062900, then a clean answer: three commands.
    skipLog();
    // Repeating the command after these answers is the library's task: the eject must still return
    // 0 and the pending command must be 16 + 2 = 18.
    ASSERT_EQ(cmd("sense op=A6 0x062900 0x062900"), "ok");
    ASSERT_EQ(discmech_eject_slot(handle, 2), 0);
    EXPECT_EQ(loadUnloads(), 3u);
    EXPECT_EQ(pending(), 18u);
}

TEST_F(ChangerTest, EjectSlotZeroIsOutOfRangeBeforeAnyCommand)
{
    // One profile for each of the two changer handlers. Both have slots 1 to 6, so 0 and 7 are the
    // nearest values outside the range.
    for (int row : {14, 2})
    {
        start(row);
        settle();
        // Leaves just the rejected calls in the log, and not one LOAD/UNLOAD may come from them.
        skipLog();
        EXPECT_EQ(discmech_eject_slot(handle, 0), DISCMECH_ERR_OUT_OF_RANGE) << row;
        EXPECT_EQ(discmech_eject_slot(handle, 7), DISCMECH_ERR_OUT_OF_RANGE) << row;
        EXPECT_EQ(loadUnloads(), 0u) << row;
    }
}

TEST_F(ChangerTest, AlpineDiscLoadWaitAfterCloseDoor)
{
    start(14);
    settle();
    ASSERT_EQ(discmech_eject_slot(handle, 1), 0);
    settle();
    ASSERT_EQ(reported().door_status, DISCMECH_DOOR_STATUS_OPEN);
    // Ten minutes per phase freeze the model in the middle of closing, so one poll can look at the
    // intermediate state without a race. Setting the phase to 0 further down lets the movement
    // finish.
    ASSERT_EQ(cmd("drive phase-ms 600000"), "ok");
    ASSERT_EQ(discmech_close_door(handle), 0);
    EXPECT_EQ(pending(), 17u);
    poll();
    EXPECT_EQ(changerMode(), 0x02040Du);
    EXPECT_EQ(reported().mechanical_status, DISCMECH_MECHANICAL_STATUS_CLOSINGDOOR);
    EXPECT_EQ(reported().disc_status, DISCMECH_DISC_STATUS_NO_DISC);
    ASSERT_EQ(cmd("drive phase-ms 0"), "ok");
    settle();
    EXPECT_EQ(reported().door_status, DISCMECH_DOOR_STATUS_CLOSED);
}

// The conditions are added one by one and none is switched off. The test thus also fixes their
// rank: a load failure replaces the mode of the emergency eject, and a target failure ends the
// poll before anything is reported.
TEST_F(ChangerTest, AlpineChangerModesOfFailures)
{
    start(14);
    settle();
    ASSERT_EQ(cmd("drive emergency-eject on"), "ok");
    poll();
    EXPECT_EQ(changerMode(), 0x020420u);
    EXPECT_EQ(reported().mechanical_status, DISCMECH_MECHANICAL_STATUS_EJECTING);
    ASSERT_EQ(cmd("drive load-failure on"), "ok");
    poll();
    EXPECT_EQ(changerMode(), 0x04530001u);
    EXPECT_EQ(reported().mechanical_status, DISCMECH_MECHANICAL_STATUS_UNKNOWN);
    // An internal target failure ends the poll with 5 and no events.
    ASSERT_EQ(cmd("drive target-failure on"), "ok");
    EXPECT_EQ(discmech_poll_drive(handle), 5);
    EXPECT_TRUE(Recorder::get().take().empty());
}

TEST_F(ChangerTest, ReportedSlotsOutsideTheAnswerChangeNothing)
{
    // Row 14: slot 20 lies beyond the MECHANISM STATUS answer.
    start(14);
    settle();
    ASSERT_EQ(discmech_eject_slot(handle, 1), 0);
    settle();
    // Taken with the door open at slot 1, so that a wrongly applied slot number would have a state
    // to disturb.
    discmech_reported_state_t const before = reported();
    ASSERT_EQ(cmd("drive current-slot 20"), "ok");
    ASSERT_EQ(cmd("drive load-failure on"), "ok");
    poll();
    // Just the slot block and the door are compared, because the load failure is expected to
    // change other fields such as the mechanical status.
    EXPECT_EQ(std::memcmp(&before.slot, &reported().slot, sizeof before.slot), 0);
    EXPECT_EQ(reported().door_status, before.door_status);

    // Row 3: slot 0, then the medium code that reads the last current slot.
    start(3);
    settle();
    discmech_reported_state_t const three = reported();
    ASSERT_EQ(cmd("drive current-slot 0"), "ok");
    // This poll has to come before the medium code is set: it makes 0 the last current slot, which
    // the next poll then works with. Slots count from 1, so 0 belongs to no entry.
    poll();
    ASSERT_EQ(cmd("drive medium-code 117"), "ok");
    poll();
    EXPECT_EQ(std::memcmp(&three.slot, &reported().slot, sizeof three.slot), 0);
    EXPECT_NE(reported().disc_status, DISCMECH_DISC_STATUS_INSERTED);
}

TEST_F(ChangerTest, MatsushitaMediumCodesAndFlags)
{
    start(2);
    settle();
    ASSERT_EQ(cmd("drive medium-code 128"), "ok");
    poll();
    EXPECT_EQ(reported().disc_status, DISCMECH_DISC_STATUS_LOAD_EJECT_FAILURE);
    EXPECT_EQ(reported().error_code, DISCMECH_ERROR_NON_CLAMPED);
    // Both conditions report LOAD_EJECT_FAILURE and differ just in the error code. Without
    // clearing and settling here, the second check could not tell them apart by the disc status.
    ASSERT_EQ(cmd("drive medium-code off"), "ok");
    settle();
    ASSERT_EQ(cmd("drive double-insertion on"), "ok");
    poll();
    EXPECT_EQ(reported().disc_status, DISCMECH_DISC_STATUS_LOAD_EJECT_FAILURE);
    EXPECT_EQ(reported().error_code, DISCMECH_ERROR_DOUBLEDISCINSERTION);
}

TEST_F(ChangerTest, MatsushitaInitRunsInitMechanismOnlyForAnUnknownMagazine)
{
    struct Row
    {
        // Sent to the running model before the library is reopened; null leaves the drive as it
        // started.
        const char* situation;
        bool sent;
    } const rows[] = {{nullptr, false}, {"drive magazine-unknown on", true}, {"drive medium-code 132", false}};
    for (const Row& r : rows)
    {
        start(2);
        if (r.situation)
        {
            ASSERT_EQ(cmd(r.situation), "ok");
        }
        // The model keeps running across the shutdown, so the next open meets a drive that is
        // already in the scripted situation. Whether to initialise is decided during that open.
        ASSERT_EQ(discmech_shutdown(handle), 0);
        handle = nullptr;
        skipLog();
        ASSERT_EQ(open(quietConfig(kTrace)), 0);
        std::vector<std::string> const sent = cdbs();
        bool const init = std::find(sent.begin(), sent.end(), "A60100000F00000001000000") != sent.end();
        EXPECT_EQ(init, r.sent) << (r.situation ? r.situation : "known magazine");
    }
}

TEST_F(ChangerTest, MatsushitaStaysInitialisingForFourSecondsAfterInitMechanism)
{
    start(2);
    settle();
    ASSERT_EQ(discmech_init_mechanism(handle), 0);
    auto const begin = std::chrono::steady_clock::now();
    // Remembers that the state has been seen. Without it a poll that still reports the old STEADY
    // right after the command would end the loop before initialising had begun.
    bool initialising = false;
    auto const bound = begin + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < bound)
    {
        poll();
        if (reported().mechanical_status == DISCMECH_MECHANICAL_STATUS_INITIALISING)
            initialising = true;
        else if (initialising)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250)); // the poll period's pace
    }
    EXPECT_TRUE(initialising);
    // Also fails if the loop ended at its 20-second limit while the drive was still initialising.
    EXPECT_EQ(reported().mechanical_status, DISCMECH_MECHANICAL_STATUS_STEADY);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::seconds(4));
}

TEST_F(ChangerTest, TheModelOneChangerParksAnEmptyMagazineOnce)
{
    start(3);
    settle();
    // Two polls beyond the settled state give the handler the chance to park again; the model's
    // own counter must still show one.
    poll();
    poll();
    EXPECT_NE(cmd("status").find("parks=1"), std::string::npos) << cmd("status");
}

TEST_F(ChangerTest, InsertSelectLoadAndEjectEndWithTheModelsMagazine)
{
    // Takes both changer handlers through the same round trip and then compares the library's
    // picture of the magazine with the one the model holds. The settle() after each step matters,
    // because the next command relies on the previous movement having ended.
    for (int row : {14, 2})
    {
        start(row);
        settle();
        fill(3);
        ASSERT_EQ(discmech_select_slot(handle, 3), 0);
        settle();
        ASSERT_EQ(discmech_load(handle), 0);
        settle();
        EXPECT_EQ(reported().disc.medium, uint32_t(DISCMECH_MEDIUM_DVD)) << row;
        // Counts from 1 like the slot argument, not like the index into slot_status.
        EXPECT_EQ(reported().slot.current_slot, 3) << row;
        ASSERT_EQ(discmech_eject_slot(handle, 3), 0);
        settle();
        ASSERT_EQ(cmd("drive take 3"), "ok");
        settle();
        std::string const held = magazine();
        // Rebuilds the model's own notation, six comma-separated words, from the reported slots. A
        // status other than DISCIN counts as "empty", so slot 3 must read "empty" on both sides
        // after its disc was taken.
        std::string mine;
        for (int i = 0; i < 6; ++i)
            mine += std::string(i ? "," : "") +
                    (reported().slot.slot_status[i] == DISCMECH_SLOT_STATUS_DISCIN ? "disc" : "empty");
        EXPECT_EQ(mine, held) << row;
        // Nothing has closed the door since the eject; taking the disc out must not be reported as
        // closing it.
        EXPECT_EQ(reported().door_status, DISCMECH_DOOR_STATUS_OPEN) << row;
    }
}

} // namespace
} // namespace discmechtest
