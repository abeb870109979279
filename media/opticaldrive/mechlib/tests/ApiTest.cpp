// The API against odd-model: the handle, the configuration, forwarding,
// the callbacks and the library's own poll thread.
#include "OddFixture.hpp"

#include <dirent.h>
#include <dlfcn.h>

#include <atomic>
#include <fstream>
#include <chrono>
#include <climits>
#include <unistd.h>

namespace discmechtest
{
namespace
{

// The library's poll threads of this process.
size_t threadCount()
{
    size_t n = 0;
    // If the directory cannot be opened, the count is 0 rather than an error.
    if (DIR* d = opendir("/proc/self/task"))
    {
        while (dirent* e = readdir(d))
        {
            // Skips the "." and ".." entries, which are no threads.
            if (e->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            // A thread may end between the listing and this read. The name then stays empty and is
            // not counted.
            std::getline(comm, name);
            // The name has 13 characters and so fits the 15 that Linux keeps for a thread, which
            // makes an exact comparison possible. The bool adds 0 or 1.
            n += name == "discmech_poll";
        }
        closedir(d);
    }
    return n;
}

using ApiTest = OddFixture;

TEST_F(ApiTest, InitWithoutConfigurationPollsAndOpensBothBackEnds)
{
    // Later counts are compared with this one, so the test does not depend on the process starting
    // without poll threads.
    size_t const before = threadCount();
    // With neither a configuration nor callbacks, the values checked next are the library's
    // defaults.
    ASSERT_EQ(discmech_init(&handle, nullptr, nullptr), 0);
    EXPECT_EQ(handle->opmode, 0u);
    EXPECT_EQ(handle->poll_thread, 1);
    EXPECT_EQ(handle->poll_period_ms, 500u);
    EXPECT_EQ(handle->reserved, 1u);
    EXPECT_EQ(threadCount(), before + 1);
    EXPECT_STREQ(handle->iface[0].name, "rawatapi_interface");
    EXPECT_STREQ(handle->iface[1].name, "cam_interface");
    // The third entry has no back end and so no name.
    EXPECT_EQ(handle->iface[2].name, nullptr);
    EXPECT_EQ(handle->iface[0].handle, handle);
    EXPECT_EQ(handle->iface[1].handle, handle);
    EXPECT_EQ(handle->iface[0].word1, 1u);
    // Both back ends open the drive twice; the raw one reads its INQUIRY data.
    std::vector<devsim::LogRecord> const all = records("");
    size_t opens = 0;
    for (auto& r : all)
        opens += r.kind == "open";
    // Two back ends with a command and a status descriptor each make four.
    EXPECT_EQ(opens, 4u);
    EXPECT_TRUE(devsim::test::logHasInOrder(devsim::test::logPath(world, "local", "odd-model"),
                                            {"cam /dev/cam0/000 flags=00000040 cdb=120000006000000000000000 "
                                             "status=01 scsi=00"}));
    // The reported state starts unreported.
    EXPECT_EQ(handle->reported.mechanical_status, -1);
    // The unset value is -1, so a state of 0 can be told from one never reported.
    EXPECT_EQ(handle->reported.door_status, -1);
    EXPECT_EQ(handle->reported.disc_status, -1);
    EXPECT_EQ(handle->reported.error_code, -1);
    EXPECT_EQ(handle->reported.disc.medium, uint32_t(-1));
    EXPECT_EQ(handle->reported.temperature.status, -1);
    // The same value that the model polls store for an unknown temperature; -1 would be a possible
    // reading.
    EXPECT_EQ(handle->reported.temperature.current, INT32_MIN);
    EXPECT_EQ(discmech_shutdown(handle), 0);
    handle = nullptr;
    // The count is back as soon as shutdown returns, without waiting, so the thread has ended by
    // then.
    EXPECT_EQ(threadCount(), before);
}

TEST_F(ApiTest, ConfigModesSetGetBothAndNone)
{
    ASSERT_EQ(open(quietConfig()), 0);
    discmech_config_t set{};
    set.cam_device = 3;
    // poll_thread is left out of the mask and must keep the value the handle was opened with.
    set.valid_mask = DISCMECH_CFG_RESERVED | DISCMECH_CFG_OPMODE | DISCMECH_CFG_POLL_PERIOD | DISCMECH_CFG_DEBUG;
    set.reserved = 77;
    set.opmode = 1;
    set.poll_period_ms = 250;
    set.debug_flags = 0x10000000;
    // Mode 0 sets, mode 1 gets, mode 2 does both and mode 3 does neither.
    EXPECT_EQ(discmech_config(handle, 0, &set), 0);
    EXPECT_EQ(handle->api_trace, 0x10000000u);

    discmech_config_t got;
    // The pattern shows which fields the library writes: a field still reading 0xAB in each byte
    // was not touched.
    std::memset(&got, 0xAB, sizeof got);
    EXPECT_EQ(discmech_config(handle, 1, &got), 0);
    EXPECT_EQ(got.cam_device, 3);
    EXPECT_EQ(got.reserved, 77u);
    EXPECT_EQ(got.opmode, 1u);
    EXPECT_EQ(got.poll_thread, 0);
    EXPECT_EQ(got.poll_period_ms, 250u);
    EXPECT_EQ(got.valid_mask, 0xABABABABu); // neither the mask nor the debug flags come back
    EXPECT_EQ(got.debug_flags, 0xABABABABu);

    // A field outside the mask stays; mode 2 answers what it set.
    discmech_config_t both{};
    both.cam_device = 5;
    // The mask names just the opmode, yet cam_device is expected to change to 5: it is taken
    // without a mask bit.
    both.valid_mask = DISCMECH_CFG_OPMODE;
    both.opmode = 2;
    // Outside the mask, so the 9 is not stored and the answer overwrites it with the 77 set
    // earlier.
    both.reserved = 9;
    EXPECT_EQ(discmech_config(handle, 2, &both), 0);
    EXPECT_EQ(both.cam_device, 5);
    EXPECT_EQ(both.opmode, 2u);
    EXPECT_EQ(both.reserved, 77u);
    EXPECT_EQ(both.poll_period_ms, 250u);

    discmech_config_t other{};
    other.cam_device = 9;
    // Even a wide mask changes nothing in mode 3; the handle keeps 5 and the record keeps its own
    // 9.
    other.valid_mask = 0xFF;
    EXPECT_EQ(discmech_config(handle, 3, &other), 0);
    EXPECT_EQ(other.cam_device, 9);
    EXPECT_EQ(handle->cam_device, 5);
    EXPECT_EQ(handle->opmode, 2u);
    // Opmode 2 selects the entry without a back end, so the handle goes back to the raw one before
    // the test ends.
    handle->opmode = 0;
}

TEST_F(ApiTest, NullPointersAreInvalidArguments)
{
    // A live handle is needed for the cases whose record is null, so that the record is the one
    // thing wrong.
    ASSERT_EQ(open(quietConfig()), 0);
    discmech_config_t c{};
    discmech_version_info_t v;
    discmech_drive_info_t d;
    discmech_laserontime_info_t l;
    int access = 0;
    uint32_t mode = 0;
    // The calls run while the array is being built, and the loop below merely compares their
    // results. The text names the failing case.
    struct Case
    {
        const char* what;
        int rc;
    } const cases[] = {
        {"config handle", discmech_config(nullptr, 0, &c)},
        {"config record", discmech_config(handle, 1, nullptr)},
        {"shutdown", discmech_shutdown(nullptr)},
        {"version handle", discmech_get_version_info(nullptr, &v)},
        {"version record", discmech_get_version_info(handle, nullptr)},
        {"drive info handle", discmech_get_drive_info(nullptr, &d)},
        {"drive info record", discmech_get_drive_info(handle, nullptr)},
        {"laser-on record", discmech_get_laserontime_info(handle, nullptr)},
        {"laser-on handle", discmech_get_laserontime_info(nullptr, &l)},
        {"poll", discmech_poll_drive(nullptr)},
        {"access get", discmech_driveaccess_get(nullptr, &access)},
        {"access set", discmech_driveaccess_set(nullptr, 1)},
        {"speed get", discmech_drivespeed_get(nullptr, 1, &mode)},
        {"speed set", discmech_drivespeed_set(nullptr, 1, &mode)},
        {"eject", discmech_eject(nullptr)},
        {"stop", discmech_stop(nullptr)},
        {"start", discmech_start(nullptr)},
        {"retract", discmech_retract(nullptr)},
        {"load", discmech_load(nullptr)},
        {"close door", discmech_close_door(nullptr)},
        {"init mechanism", discmech_init_mechanism(nullptr)},
        {"select slot", discmech_select_slot(nullptr, 1)},
        {"eject slot", discmech_eject_slot(nullptr, 1)},
        {"notify", discmech_cb_notify(nullptr, 1, 0)},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.rc, DISCMECH_ERR_INVALID_ARG) << k.what;
    // An interface that exists but belongs to no handle is refused like a null one.
    discmech_interface_t orphan{};
    EXPECT_EQ(discmech_cb_notify(&orphan, 1, 0), DISCMECH_ERR_INVALID_ARG);
}

TEST_F(ApiTest, UnsupportedOperationsAnswerNotSupportedAndLogWithTheApiTrace)
{
    // These debug flags turn on the API trace that writes the lines checked below.
    ASSERT_EQ(open(quietConfig(0xF0000000u)), 0);
    // The test drive matches no row of the device-support table, so load and select slot stay null
    // in the interface.
    EXPECT_EQ(discmech_load(handle), DISCMECH_ERR_NOT_SUPPORTED);
    EXPECT_EQ(discmech_select_slot(handle, 2), DISCMECH_ERR_NOT_SUPPORTED);
    auto const call = slog("libdiscmech:discmech_load:: call");
    auto const unsupported = slog("libdiscmech:discmech_load:: function is not supported...");
    // Exactly one line of each kind: the call is traced first, then the refusal.
    ASSERT_EQ(call.size(), 1u);
    ASSERT_EQ(unsupported.size(), 1u);
    EXPECT_EQ(unsupported[0].text, "libdiscmech:discmech_load:: function is not supported...");
    EXPECT_EQ(unsupported[0].severity, 6);
    EXPECT_EQ(unsupported[0].code, PLAT_SLOG_SETCODE(1043, 555));
    EXPECT_EQ(slog("libdiscmech:discmech_select_slot:: function is not supported...").size(), 1u);

    // The generic operations are there.
    EXPECT_EQ(discmech_stop(handle), 0);
    EXPECT_EQ(slog("libdiscmech:discmech_stop:: call").size(), 1u);
    EXPECT_TRUE(slog("libdiscmech:discmech_stop:: function is not supported").empty());

    // Without the trace nothing is logged.
    discmech_config_t quiet = quietConfig(0);
    EXPECT_EQ(discmech_config(handle, 0, &quiet), 0);
    // The answer is the same with the trace off; only the log lines disappear.
    EXPECT_EQ(discmech_eject_slot(handle, 1), DISCMECH_ERR_NOT_SUPPORTED);
    EXPECT_TRUE(slog("discmech_eject_slot").empty());
}

TEST_F(ApiTest, VersionDriveInfoAndLaserOnTime)
{
    ASSERT_EQ(open(quietConfig()), 0);
    discmech_version_info_t v;
    // Filled with a pattern so that a field the library failed to write could not pass by chance.
    std::memset(&v, 0xFF, sizeof v);
    ASSERT_EQ(discmech_get_version_info(handle, &v), 0);
    EXPECT_EQ(v.major, 2);
    EXPECT_EQ(v.minor, 14);
    EXPECT_STREQ(v.build_date, "2016/01/28");
    EXPECT_STREQ(v.build_time, "13:00:00");

    discmech_drive_info_t d;
    ASSERT_EQ(discmech_get_drive_info(handle, &d), 0);
    // The blanks belong to the INQUIRY fields, which are padded to fixed widths: 8 characters for
    // the vendor and 16 for the product.
    EXPECT_STREQ(d.vendor_id, "ZYDRIVE ");
    EXPECT_STREQ(d.product_id, "DVD-ROM GEN-100 ");
    EXPECT_STREQ(d.product_revision, "1.00");
    EXPECT_EQ(std::string(d.vendor_specific), "GENERIC0            ");

    // The generic drive has no laser-on times: the BD groups are cleared first.
    discmech_laserontime_info_t l;
    // A known pattern tells the bytes the call clears from those it leaves alone.
    std::memset(&l, 0x5A, sizeof l);
    EXPECT_EQ(discmech_get_laserontime_info(handle, &l), DISCMECH_ERR_NOT_SUPPORTED);
    // Offsets 9 to 11 and 13 to 15 are cleared although the call is refused. Byte 12 between them
    // and the rest of the first 20 keep the pattern.
    uint8_t const want[20] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0,
                              0,    0,    0x5A, 0,    0,    0,    0x5A, 0x5A, 0x5A, 0x5A};
    EXPECT_EQ(std::memcmp(&l, want, sizeof want), 0);

    // The CAM back end never has drive info.
    handle->opmode = 1;
    EXPECT_EQ(discmech_get_drive_info(handle, &d), DISCMECH_ERR_NOT_AVAILABLE);
    handle->opmode = 2;
    EXPECT_EQ(discmech_get_drive_info(handle, &d), DISCMECH_ERR_NOT_SUPPORTED);
    // Back to the raw back end, so that the handle is left as it was opened.
    handle->opmode = 0;
}

TEST_F(ApiTest, NotifyStoresAndReportsEveryEventAndDropsTheRest)
{
    discmech_config_t c = quietConfig(DISCMECH_DEBUG_INTERFACE | 0x03);
    ASSERT_EQ(open(c), 0);
    // Init copies the debug flags whole, low bits included, and the logging below depends on them.
    ASSERT_EQ(raw()->debug_level, DISCMECH_DEBUG_INTERFACE | 0x03);
    discmech_slot_info_t slot{};
    slot.num_slots = 1;
    slot.current_slot = 1;
    discmech_disc_info_t disc{};
    disc.medium = DISCMECH_MEDIUM_CD;
    discmech_drive_info_t drive{};
    drive.drive_type = DISCMECH_DRIVE_SINGLESLOT;
    discmech_temperature_info_t temp{DISCMECH_TEMPERATURE_OK, 41, 50, 10};
    struct Case
    {
        uint32_t event;
        // A plain number for the status events and the error code, an address for events 4 to 7,
        // which carry a record.
        uintptr_t value;
        // What the recording callback keeps of the event. It need not be the value in the log
        // line: event 7 records the 41 degrees, while its line shows the state 1.
        int64_t reported;
        const char* line;
    } const cases[] = {
        {1, 6, 6, "callback 'DISCMECH_CB_STATUS_MECHANICAL' received:mech_stat:6"},
        {2, 1, 1, "callback 'DISCMECH_CB_STATUS_DOOR' received:door:1"},
        {3, 4, 4, "callback 'DISCMECH_CB_STATUS_DISC' received:disc_status:4"},
        {4, uintptr_t(&slot), 1, "callback 'DISCMECH_CB_INFO_SLOT' received:curr_slot:1"},
        {5, uintptr_t(&disc), 2, "callback 'DISCMECH_CB_INFO_DISC' received:disc_type:2"},
        {6, uintptr_t(&drive), 1, "callback 'DISCMECH_CB_INFO_DRIVE' received:drive_type:1"},
        {7, uintptr_t(&temp), 41, "callback 'DISCMECH_CB_INFO_TEMPERATURE' received:temp_state:1"},
        {8, 3, 3, "callback 'DISCMECH_CB_ERROR_CODE' received:error_code:3"},
    };
    for (const Case& k : cases)
    {
        EXPECT_EQ(discmech_cb_notify(raw(), k.event, k.value), 0);
        // Exactly one event is expected per round, so a duplicate or a leftover from the round
        // before would fail here.
        EXPECT_EQ(Recorder::get().take(), (std::vector<Event>{{k.event, k.reported}})) << k.event;
        EXPECT_EQ(slog(std::string("libdiscmech:discmech_cb_notify:: ") + k.line).size(), 1u) << k.line;
    }
    // A reference, so the checks further down see later changes too.
    const discmech_reported_state_t& r = handle->reported;
    EXPECT_EQ(r.mechanical_status, 6);
    EXPECT_EQ(r.door_status, 1);
    EXPECT_EQ(r.disc_status, 4);
    EXPECT_EQ(r.error_code, 3);
    EXPECT_EQ(std::memcmp(&r.slot, &slot, sizeof slot), 0);
    EXPECT_EQ(r.disc.medium, uint32_t(DISCMECH_MEDIUM_CD));
    EXPECT_EQ(r.drive.drive_type, uint32_t(DISCMECH_DRIVE_SINGLESLOT));
    EXPECT_EQ(std::memcmp(&r.temperature, &temp, sizeof temp), 0);

    // Events 0 and 9, and a record event without its record, are dropped.
    EXPECT_EQ(discmech_cb_notify(raw(), 0, 5), 0);
    EXPECT_EQ(discmech_cb_notify(raw(), 9, 5), 0);
    // Event 5 needs a disc record, and a value of 0 is a null address. The medium checked below
    // must still be the CD stored earlier.
    EXPECT_EQ(discmech_cb_notify(raw(), 5, 0), 0);
    EXPECT_TRUE(Recorder::get().take().empty());
    EXPECT_EQ(slog("libdiscmech:discmech_cb_notify:: callback for event (0) received").size(), 1u);
    EXPECT_EQ(slog("libdiscmech:discmech_cb_notify:: callback for event (9) received").size(), 1u);
    EXPECT_EQ(slog("libdiscmech:discmech_cb_notify:: callback for event (8) received").size(), 1u);
    EXPECT_EQ(r.disc.medium, uint32_t(DISCMECH_MEDIUM_CD));

    // A callback's result comes back.
    handle->callbacks.door_status = [](discmech_handle_t*, uint32_t) { return 42; };
    EXPECT_EQ(discmech_cb_notify(raw(), 2, 2), 42);

    // Debug level 2 logs nothing.
    size_t const lines = slog("discmech_cb_notify").size();
    // The interface flag stays set; lowering the level from 3 to 2 is what silences the lines.
    raw()->debug_level = DISCMECH_DEBUG_INTERFACE | 0x02;
    EXPECT_EQ(discmech_cb_notify(raw(), 1, 2), 0);
    EXPECT_EQ(slog("discmech_cb_notify").size(), lines);
}

TEST_F(ApiTest, EventsWithoutCallbacksAreDroppedAndTheTableIsCopied)
{
    discmech_callbacks_t cb = recordingCallbacks();
    // One callback is missing while the others are set, which shows that the check is made per
    // event.
    cb.door_status = nullptr;
    discmech_config_t const c = quietConfig();
    ASSERT_EQ(discmech_init(&handle, &c, &cb), 0);
    // The table was copied: a change of the caller's does not reach the library.
    cb.mechanical_status = nullptr;
    EXPECT_EQ(discmech_cb_notify(raw(), DISCMECH_CB_STATUS_DOOR, 1), 0);
    // Without a callback the event is not stored either, so the field still has its initial value.
    EXPECT_EQ(handle->reported.door_status, -1);
    EXPECT_EQ(discmech_cb_notify(raw(), DISCMECH_CB_STATUS_MECHANICAL, 2), 0);
    EXPECT_EQ(Recorder::get().take(), (std::vector<Event>{{DISCMECH_CB_STATUS_MECHANICAL, 2}}));
    ASSERT_EQ(discmech_shutdown(handle), 0);

    // A second session in the same test, this time without any callback table. The old handle was
    // shut down above, so its pointer may be overwritten.
    ASSERT_EQ(discmech_init(&handle, &c, nullptr), 0);
    discmech_temperature_info_t t{1, 20, 20, 20};
    EXPECT_EQ(discmech_cb_notify(raw(), DISCMECH_CB_INFO_TEMPERATURE, uintptr_t(&t)), 0);
    EXPECT_EQ(discmech_cb_notify(raw(), DISCMECH_CB_ERROR_CODE, 1), 0);
    // Both events returned 0 although nothing was stored or reported.
    EXPECT_EQ(handle->reported.temperature.current, INT32_MIN);
    EXPECT_EQ(handle->reported.error_code, -1);
    EXPECT_TRUE(Recorder::get().take().empty());
}

TEST_F(ApiTest, InitAndShutdownTwoHundredTimesLeaveNoThreadOrDescriptor)
{
    size_t const threads = threadCount();
    for (int i = 0; i < 200; ++i)
    {
        // A handle of its own for each round, so the fixture's handle stays unused.
        discmech_handle_t* h = nullptr;
        // The default configuration starts a poll thread and opens both back ends, so each round
        // exercises threads and descriptors together.
        ASSERT_EQ(discmech_init(&h, nullptr, nullptr), 0) << i;
        ASSERT_EQ(discmech_shutdown(h), 0) << i;
    }
    EXPECT_EQ(threadCount(), threads);
    // Every open was closed again.
    size_t opens = 0;
    size_t closes = 0;
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The log may lag behind the library, so the loop waits for the closes for up to 10 seconds.
    // 200 rounds of two back ends with two descriptors each make 800.
    while (closes < 800 && std::chrono::steady_clock::now() < end)
    {
        for (auto& r : records(""))
        {
            opens += r.kind == "open";
            closes += r.kind == "close";
        }
        usleep(5000);
    }
    EXPECT_EQ(opens, 800u);
    EXPECT_EQ(closes, 800u);
}

TEST_F(ApiTest, ThePollThreadPollsTheActiveInterfaceEveryHalfSecond)
{
    ASSERT_EQ(discmech_init(&handle, nullptr, nullptr), 0);
    // Static, because a lambda without captures can still use it; atomic, because the poll thread
    // increments it while this thread reads it.
    static std::atomic<int> polls{0};
    // Reset for the case that the test runs more than once in the same process.
    polls = 0;
    // A model's poll slot: the poll thread calls it with the reported state.
    int (*poll)(discmech_interface_t*, discmech_reported_state_t*) =
        [](discmech_interface_t* iface, discmech_reported_state_t* r)
    {
        // The poll gets the handle's own reported state, not a copy of it.
        EXPECT_EQ(r, &iface->handle->reported);
        ++polls;
        return 0;
    };
    // The poll thread is already running and may read this slot at the same moment, hence an
    // atomic store instead of a plain assignment.
    __atomic_store_n(&raw()->ops.poll, poll, __ATOMIC_RELEASE);
    auto const start = std::chrono::steady_clock::now();
    // Ends at the second poll, or after 10 seconds so that a dead thread fails the test instead of
    // hanging it.
    while (polls < 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        usleep(10000);
    EXPECT_GE(polls.load(), 2);
    // Two periods of 500 ms make about 1000 ms. The thread was started a little before the clock
    // was read, and the lower bound of 900 leaves room for that.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    // The same poll can also be called directly, and its 0 comes back.
    EXPECT_EQ(discmech_poll_drive(handle), 0);
    // Taken while the poll thread is alive, so exactly one fewer is expected after the shutdown.
    size_t const threads = threadCount();
    ASSERT_EQ(discmech_shutdown(handle), 0);
    handle = nullptr;
    // The poll thread was joined.
    EXPECT_EQ(threadCount(), threads - 1);
}

TEST_F(ApiTest, TheRawBackEndsConfigTakesTheInterfaceTraceOnly)
{
    ASSERT_EQ(open(quietConfig(DISCMECH_DEBUG_INTERFACE | 0x05)), 0);
    EXPECT_EQ(raw()->debug_level, DISCMECH_DEBUG_INTERFACE | 0x05);
    // The line is written when the debug level is non-zero at init.
    EXPECT_EQ(slog("libdiscmech:rawatapictrl_init:: found device (ZYDRIVE )").size(), 1u);
    // The interface bit is missing here, so the call succeeds and leaves the level alone.
    discmech_config_t c = quietConfig(0x00AB0012u);
    EXPECT_EQ(rawatapictrl_config(raw(), &c), 0);
    EXPECT_EQ(raw()->debug_level, DISCMECH_DEBUG_INTERFACE | 0x05);
    c.debug_flags = DISCMECH_DEBUG_INTERFACE | 0x00AB0012u;
    EXPECT_EQ(rawatapictrl_config(raw(), &c), 0);
    // The interface bit and the low 0x12 are masked away, unlike at init, where the flags are kept
    // whole.
    EXPECT_EQ(raw()->debug_level, 0x00AB0000u);
    EXPECT_EQ(rawatapictrl_config(raw(), nullptr), DISCMECH_ERR_INVALID_ARG);
}

TEST_F(ApiTest, TheLibraryIsLoadedByPathAndResolvedByName)
{
    const char* dir = std::getenv("ZY_LIB_DIR");
    // Has to stop the test here, since building a string from a null pointer is undefined.
    ASSERT_NE(dir, nullptr);
    // RTLD_NOW resolves the symbols at once, so a missing one fails here and not in a later call.
    // RTLD_LOCAL keeps the library's names out of the global scope, and they are looked up by hand
    // below.
    void* lib = dlopen((std::string(dir) + "/libdiscmech.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using Init = int (*)(discmech_handle_t**, const discmech_config_t*, const discmech_callbacks_t*);
    using Version = int (*)(discmech_handle_t*, discmech_version_info_t*);
    using Shutdown = int (*)(discmech_handle_t*);
    auto init = reinterpret_cast<Init>(dlsym(lib, "discmech_init"));
    auto version = reinterpret_cast<Version>(dlsym(lib, "discmech_get_version_info"));
    auto shutdown = reinterpret_cast<Shutdown>(dlsym(lib, "discmech_shutdown"));
    // The symbol is the array itself, so its address is already a pointer to the first entry.
    auto table = static_cast<const discmech_iface_entry_t*>(dlsym(lib, "interfaces"));
    // Stops before the calls below could go through a null pointer.
    ASSERT_TRUE(init && version && shutdown && table);
    EXPECT_EQ(table[0].id, 0);
    EXPECT_EQ(table[1].id, 1);
    EXPECT_EQ(table[2].id, 2);
    EXPECT_NE(table[0].init, nullptr);
    EXPECT_NE(table[1].init, nullptr);
    // The third entry has an id but no init, in line with the interface that has no name after
    // discmech_init.
    EXPECT_EQ(table[2].init, nullptr);
    discmech_handle_t* h = nullptr;
    discmech_config_t const c = quietConfig();
    ASSERT_EQ(init(&h, &c, nullptr), 0);
    discmech_version_info_t v{};
    EXPECT_EQ(version(h, &v), 0);
    EXPECT_EQ(v.minor, 14);
    EXPECT_EQ(shutdown(h), 0);
    // Comes after the shutdown, because the handle's operations point into the library's code.
    dlclose(lib);
}

} // namespace
} // namespace discmechtest
