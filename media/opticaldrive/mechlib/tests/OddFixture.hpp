// A world with odd-model serving the drive, the library's log lines and the
// drive's command log, and the callbacks a handle reports to.
#pragma once

#include <discmech/discmech.h>

#include "AtapiCtrl.h"
#include "DriveGeneric.h"

#include <devsim/LogReader.hpp>
#include <devsim/test/Host.hpp>

#include <plat/slog.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <unistd.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace discmechtest
{

// One reported event: its number and its value (a status, or the record's
// first field).
struct Event
{
    uint32_t event;
    int64_t value;
    bool operator==(const Event& o) const { return event == o.event && value == o.value; }
};

// Found by argument-dependent lookup, so a failed gtest comparison of events prints {event,value}
// instead of raw bytes.
inline std::ostream& operator<<(std::ostream& os, const Event& e)
{
    return os << "{" << e.event << "," << e.value << "}";
}

// The callbacks of every handle a test opens record here.
class Recorder
{
public:
    // The callbacks are plain function pointers made from lambdas that capture nothing, so they
    // can only reach a recorder through a static. It outlives each test, and what one test leaves
    // in it is still there for the next.
    static Recorder& get()
    {
        static Recorder r;
        return r;
    }
    void add(uint32_t event, int64_t value)
    {
        std::lock_guard<std::mutex> g(mu);
        events.push_back({event, value});
    }
    // Swaps the list out under the lock, so each event is handed over once and the recorder starts
    // again empty; count() leaves the list as it is.
    std::vector<Event> take()
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<Event> e;
        e.swap(events);
        return e;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(mu);
        return events.size();
    }
    // The latest record in full, since an event keeps just one field of it. take() doesn't clear
    // these, so look for the matching event before relying on them.
    discmech_temperature_info_t lastTemperature{};
    discmech_disc_info_t lastDisc{};

private:
    std::mutex mu;
    std::vector<Event> events;
};

inline discmech_callbacks_t recordingCallbacks()
{
    discmech_callbacks_t cb{};
    // Equals the number of function pointers set below; change it together with them.
    cb.count = 8;
    cb.mechanical_status = [](discmech_handle_t*, uint32_t v)
    {
        Recorder::get().add(DISCMECH_CB_STATUS_MECHANICAL, v);
        return 0;
    };
    cb.door_status = [](discmech_handle_t*, uint32_t v)
    {
        Recorder::get().add(DISCMECH_CB_STATUS_DOOR, v);
        return 0;
    };
    cb.disc_status = [](discmech_handle_t*, uint32_t v)
    {
        Recorder::get().add(DISCMECH_CB_STATUS_DISC, v);
        return 0;
    };
    cb.slot_info = [](discmech_handle_t*, const discmech_slot_info_t* i)
    {
        Recorder::get().add(DISCMECH_CB_INFO_SLOT, i->current_slot);
        return 0;
    };
    cb.disc_info = [](discmech_handle_t*, const discmech_disc_info_t* i)
    {
        // Stored before the event is added, so whoever sees the event through count() or take()
        // finds the record already filled in.
        Recorder::get().lastDisc = *i;
        Recorder::get().add(DISCMECH_CB_INFO_DISC, i->medium);
        return 0;
    };
    cb.drive_info = [](discmech_handle_t*, const discmech_drive_info_t* i)
    {
        Recorder::get().add(DISCMECH_CB_INFO_DRIVE, i->drive_type);
        return 0;
    };
    cb.temperature_info = [](discmech_handle_t*, const discmech_temperature_info_t* i)
    {
        Recorder::get().lastTemperature = *i;
        Recorder::get().add(DISCMECH_CB_INFO_TEMPERATURE, i->current);
        return 0;
    };
    cb.error_code = [](discmech_handle_t*, uint32_t v)
    {
        Recorder::get().add(DISCMECH_CB_ERROR_CODE, v);
        return 0;
    };
    return cb;
}

// A configuration without the library's poll thread (the tests poll).
inline discmech_config_t quietConfig(uint32_t debug = 0, uint8_t retries = 0)
{
    discmech_config_t c{};
    c.valid_mask = DISCMECH_CFG_POLL_THREAD | DISCMECH_CFG_DEBUG;
    c.poll_thread = 0;
    c.debug_flags = debug;
    c.retry_count = retries;
    return c;
}

// Without ZY_SOURCE_DIR the path is relative: "a" becomes "./media/sim/discs/a", which needs the
// source root as working directory.
inline std::string discPath(const std::string& name)
{
    const char* src = std::getenv("ZY_SOURCE_DIR");
    return std::string(src ? src : ".") + "/media/sim/discs/" + name;
}

class OddFixture : public ::testing::Test
{
protected:
    // Declared first so that it is destroyed last: the host is built on the world, and the reader
    // follows a log inside it.
    plat::test::World world;
    std::unique_ptr<devsim::test::HostProcess> host;
    std::unique_ptr<devsim::LogReader> reader;
    discmech_handle_t* handle = nullptr;

    void SetUp() override { startModel({"odd-model"}); }

    // odd-model with these arguments, its log read from here on.
    void startModel(const std::vector<std::string>& args)
    {
        // True on the first start only; a test that calls startModel again for other arguments
        // keeps the same world and its system log.
        if (!host)
            world.enableSlog("local");
        // Both are dropped before the new process is made. host.reset(new ...) alone would
        // construct the second model while the first still ran.
        reader.reset();
        host.reset();
        host.reset(new devsim::test::HostProcess(world, "local", args));
        // A failed ASSERT leaves this function only. After SetUp gtest skips the test body, but a
        // test calling startModel itself runs on.
        ASSERT_TRUE(host->ready());
        world.enter("local");
        reader.reset(new devsim::LogReader(devsim::test::logPath(world, "local", "odd-model")));
        // Drops events that an earlier test or model left in the shared recorder.
        Recorder::get().take();
        ASSERT_EQ(cmd("timing load=0 eject=0"), "ok");
    }

    void TearDown() override
    {
        // A test that shuts the handle down itself must set it to null, or it is shut down twice.
        // The model is still running here, as members are destroyed after TearDown.
        if (handle)
        {
            EXPECT_EQ(discmech_shutdown(handle), 0);
        }
        handle = nullptr;
    }

    std::string cmd(const std::string& line) { return host->command(line); }

    // Returns the status of discmech_init unchecked, so a test can expect failure. It writes to
    // the one handle member: shut down an earlier handle before opening again.
    int open(const discmech_config_t& c, bool callbacks = true)
    {
        discmech_callbacks_t const cb = recordingCallbacks();
        return discmech_init(&handle, &c, callbacks ? &cb : nullptr);
    }

    // Needs an open handle; ctrl() relies on the raw ATAPI interface's data being an AtapiCtrl.
    discmech_interface_t* raw() { return &handle->iface[DISCMECH_OPMODE_RAWATAPI]; }
    AtapiCtrl* ctrl() { return static_cast<AtapiCtrl*>(raw()->data); }

    // The drive's log records of a kind since the last call.
    std::vector<devsim::LogRecord> records(const std::string& kind = "cam")
    {
        std::vector<devsim::LogRecord> out;
        // Reading moves the reader past records of other kinds too, and those are lost: after
        // records("x"), cdbs() sees only what came later. An empty kind keeps everything.
        for (auto& r : reader->readNew())
            if (kind.empty() || r.kind == kind)
                out.push_back(r);
        return out;
    }
    void skipLog() { reader->readNew(); }

    // The CDBs (hex) of the pass-through commands since the last call.
    std::vector<std::string> cdbs()
    {
        std::vector<std::string> out;
        for (auto& r : records("cam"))
            if (const std::string* c = r.field("cdb"))
                out.push_back(*c);
        return out;
    }

    // The library's lines in the node's system log that contain text.
    std::vector<plat::test::SlogRecord> slog(const std::string& text)
    {
        std::vector<plat::test::SlogRecord> out;
        for (auto& r : world.slog("local"))
            if (r.text.find(text) != std::string::npos)
                out.push_back(r);
        return out;
    }
};

} // namespace discmechtest
