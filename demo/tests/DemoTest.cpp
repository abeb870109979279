// The demo pair in a world with the real name registry and trace server: the
// client's requests are answered, and the server's trace reaches a viewer.
#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <thread>

using plat::test::World;

TEST(Demo, RequestsAreAnsweredAndTraced)
{
    World world;
    world.enter();
    auto registry = world.spawn("local", {World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry"});
    bool up = false;
    for (int i = 0; i < 400 && !up; ++i)
    {
        const int fd = plat_open("/srv/nameregistry", O_RDONLY);
        up = fd >= 0;
        if (up)
            plat_close(fd);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(up) << "nameregistry did not come up";

    auto host = world.spawn("local", {World::binary("tapserverd"), "-p", "0"});
    std::string line;
    ASSERT_TRUE(host->expect("port ", &line));
    ASSERT_TRUE(host->expect("ready"));
    auto view = world.spawn("local", {World::binary("tapview"), "-p", line.substr(5)});
    ASSERT_TRUE(view->expect("connected"));

    auto server = world.spawn("local", {World::binary("demo-server")});
    ASSERT_TRUE(server->expect("ready "));
    auto client = world.spawn("local", {World::binary("demo-client"), "--interval", "100"});
    ASSERT_TRUE(client->expect("attached to demo.Ping as client <"));
    ASSERT_TRUE(client->expect("request ", &line));
    EXPECT_NE(std::string::npos, line.find(" answered in ")) << line;
    EXPECT_NE(std::string::npos, line.find(" ms")) << line;

    // The viewer turns the new process's silent mode off by itself.
    const std::string pid = std::to_string(server->pid());
    ASSERT_TRUE(view->expect("text pid=" + pid, &line, 20000));
    EXPECT_NE(std::string::npos, line.find("demo_server")) << line;
    EXPECT_NE(std::string::npos, line.find("answered request ")) << line;

    for (auto* p : {client.get(), server.get()})
    {
        ASSERT_TRUE(p->kill(SIGTERM));
        ASSERT_TRUE(p->expect("stopped"));
        const int status = p->wait(5000);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status));
    }
}
