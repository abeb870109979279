// A fresh world per test, its displays, and scripted clients in it.
#pragma once

#include <screen/test/ScreenTestkit.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace screentests
{

class ScreenTest : public ::testing::Test
{
protected:
    ScreenTest() { world.enter(); }

    // A client running steps.
    std::unique_ptr<plat::test::Process> client(const std::vector<std::string>& steps)
    {
        std::vector<std::string> argv = {"screen_client"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        auto p = world.spawn("local", argv);
        return p;
    }
    // Runs steps up to the end or the first wait, and keeps their lines.
    std::unique_ptr<plat::test::Process> run(const std::vector<std::string>& steps,
                                             std::vector<std::string>* lines = nullptr)
    {
        auto p = client(steps);
        std::string line;
        while (p->readLine(line))
        {
            if (lines)
                lines->push_back(line);
            if (line == "done" || line == "waiting")
                return p;
        }
        ADD_FAILURE() << "the client ended early";
        return p;
    }

    plat::test::World world;
};

// 0xRRGGBBAA of an opaque colour.
inline uint32_t rgb(int r, int g, int b)
{
    return uint32_t(r) << 24 | uint32_t(g) << 16 | uint32_t(b) << 8 | 0xff;
}

// Pixels of the display in the rectangle that differ from want.
inline int countOther(const screentest::Pixels& px, int x0, int y0, int x1, int y1, uint32_t want)
{
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += px.at(x, y) != want;
    return n;
}

} // namespace screentests
