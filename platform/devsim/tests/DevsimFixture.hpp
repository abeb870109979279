// A board served by the test process (after the world's enter) and a
// client process that drives its paths.
#pragma once

#include <devsim/Board.hpp>
#include <devsim/test/Host.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

class DevsimBoardTest : public ::testing::Test
{
protected:
    plat::test::World world;
    devsim::Board board{"t"};
    std::unique_ptr<devsim::test::Client> client;

    void serve()
    {
        ASSERT_EQ(board.start(), 0);
        client.reset(new devsim::test::Client(world));
    }
    std::string ask(const std::string& command) { return client->ask(command); }
    // Opens path in the client: its fd as text ("" on failure).
    std::string open(const std::string& path, const std::string& how = "rw")
    {
        std::string a = ask("open " + path + " " + how);
        return a.compare(0, 3, "ok ") == 0 ? a.substr(3) : "";
    }
    std::string logFile() const { return devsim::test::logPath(world, "local", "t"); }
};
