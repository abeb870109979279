// The plug-in loaded in the test process against the chip's model, served
// by a board of the test process; the register accesses read back from the
// board's log.
#pragma once

#include <vidin/CaptureLib.hpp>
#include <vidsim/Adv7481Model.hpp>

#include <devsim/Board.hpp>
#include <devsim/LogReader.hpp>
#include <devsim/test/Host.hpp>

#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace advtest
{

// Loads the plug-in into the test process, serves it a modelled chip and turns the board's log
// into short texts that tests compare. A test calls start(), then create(), sets properties with
// setI(), applies them with update() and reads what reached the chip from accesses().
// PulseListener supplies the connection that a test registers with the plug-in, and its next()
// takes the pulses that arrive there.
#define ADV_FCC(a, b, c, d) ((uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | uint32_t(d))

// The first letter lands in the highest byte: 'A', 'S', 'T', 'P' gives 0x41535450.
const uint32_t kAfsc = ADV_FCC('A', 'F', 'S', 'C'), kAlck = ADV_FCC('A', 'L', 'C', 'K'),
               kAopf = ADV_FCC('A', 'O', 'P', 'F'), kAwss = ADV_FCC('A', 'W', 'S', 'S'),
               kAstp = ADV_FCC('A', 'S', 'T', 'P'), kQsid = ADV_FCC('Q', 'S', 'I', 'D'),
               kQena = ADV_FCC('Q', 'E', 'N', 'A'), kQnor = ADV_FCC('Q', 'N', 'O', 'R'),
               kQqnm = ADV_FCC('Q', 'Q', 'N', 'M'), kQdem = ADV_FCC('Q', 'D', 'E', 'M'),
               kNin1 = ADV_FCC('N', 'I', 'N', '1'), kNrev = ADV_FCC('N', 'R', 'E', 'V');

// One register access of the log: "w io FF=FF" or "r csi_txb 1F=00", and when.
struct Access
{
    std::string text;
    int64_t ns;
};

class PluginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
    }
    // The context goes first, while the library is loaded and the board still answers, because
    // destroying it writes to the chip. The checks let this run on a fixture that was never
    // started, as the loops in PluginTest do before their first case.
    void TearDown() override
    {
        if (ctx)
            lib.capture_destroy_context(ctx);
        ctx = nullptr;
        if (lib.handle)
            capturelib_unload(&lib);
        if (board)
            board->stop();
        // The model was built on a reference to the board, so it goes before the board.
        chip.reset();
        board.reset();
    }

    // The model with the chip id, served, and the plug-in loaded.
    void start(uint16_t chipId = 0x2142)
    {
        board = std::make_unique<devsim::Board>("adv");
        chip = std::make_unique<vidsim::Adv7481Model>(*board, chipId, nullptr);
        ASSERT_EQ(0, board->start());
        ASSERT_EQ(0, capturelib_load(&lib, ADV7481_PLUGIN));
    }
    // Kept apart from start() so that a test can change the model or withdraw a device before the
    // plug-in touches the chip.
    void create()
    {
        ctx = lib.capture_create_context(0);
        ASSERT_NE(ctx, nullptr) << std::strerror(errno);
    }

    std::string logFile() const { return devsim::test::logPath(world, "local", "adv"); }
    // The register accesses logged since the last call.
    std::vector<Access> accesses()
    {
        // One reader lives across the calls, since its position is what limits readNew() to new
        // records. A test that resets it gets a new one here.
        if (!reader)
            reader = std::make_unique<devsim::LogReader>(logFile());
        std::vector<Access> out;
        for (const devsim::LogRecord& r : reader->readNew())
        {
            if (r.kind != "adv-w" && r.kind != "adv-r")
                continue;
            const std::string* map = r.field("map");
            const std::string* reg = r.field("reg");
            const std::string* val = r.field("val");
            if (!map || !reg || !val)
                continue;
            out.push_back({std::string(r.kind == "adv-w" ? "w " : "r ") + *map + " " + *reg + "=" + *val, r.ns});
        }
        return out;
    }
    static std::vector<std::string> texts(const std::vector<Access>& a)
    {
        std::vector<std::string> out;
        for (auto& x : a)
            out.push_back(x.text);
        return out;
    }
    // Searches the whole log so far for a substring and consumes nothing, so a line from an
    // earlier case in the same test matches too.
    bool slogHas(const std::string& text) const
    {
        for (auto& r : world.slog("local"))
            if (r.text.find(text) != std::string::npos)
                return true;
        return false;
    }
    int setI(uint32_t p, int32_t v) { return lib.capture_set_property_i(ctx, p, v); }
    int getI(uint32_t p, int32_t* v) { return lib.capture_get_property_i(ctx, p, v); }
    int update() { return lib.capture_update(ctx, 0); }

    plat::test::World world;
    std::unique_ptr<devsim::Board> board;
    std::unique_ptr<vidsim::Adv7481Model> chip;
    std::unique_ptr<devsim::LogReader> reader;
    // Zeroed, so TearDown() sees no handle when start() never loaded the library.
    CaptureLib lib{};
    capture_context_t ctx = nullptr;
};

// A channel of the test process that receives the plug-in's pulses.
struct PulseListener
{
    PulseListener()
    {
        chid = plat_channel_create(0);
        coid = plat_connect_attach(PLAT_ND_LOCAL_NODE, 0, chid, PLAT_NTO_SIDE_CHANNEL, 0);
    }
    ~PulseListener()
    {
        plat_connect_detach(coid);
        plat_channel_destroy(chid);
    }
    // The next pulse's code and value; false after timeout_ms.
    bool next(int* code, intptr_t* value, int timeout_ms = 10000)
    {
        const uint64_t ns = (uint64_t)plat::test::scaledTimeout(timeout_ms) * 1000000ull;
        // Arms a limit for the thread's next blocking call, so the receive has to follow directly.
        // 10000 ms unscaled is 10,000,000,000 ns.
        plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, nullptr, &ns, nullptr);
        plat_pulse p{};
        if (plat_msg_receive_pulse(chid, &p, sizeof p, nullptr) == -1)
            return false;
        *code = p.code;
        *value = (intptr_t)p.value.sival_ptr;
        return true;
    }
    int chid = -1, coid = -1;
};

} // namespace advtest
