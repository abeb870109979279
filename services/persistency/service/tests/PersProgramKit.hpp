// The fixture of the tests with real processes: the Persistency program in a
// fresh world with the name registry, its base directory in the world's file
// root, pers-client processes and a fresh handler reading back the files.
#pragma once

#include "PersServiceTestKit.hpp"

#include <persistency/IoHandler.hpp>
#include <persistency/IoHandlerNorGuardian.hpp>
#include <persistency/IoSlotMask.hpp>
#include <persistency/IoSpace.hpp>

#include <testkit/FrameworkTest.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace persprog
{
using plat::test::Process;
using plat::test::World;

int const kBound = 30000;

// A process's output lines: each wanted line is taken once, in whatever
// order the lines arrived.
struct CLines
{
    explicit CLines(std::unique_ptr<Process> p) : process(std::move(p)) {}
    bool see(std::string const& line)
    {
        return find([&](std::string const& l) { return l == line; }, nullptr);
    }
    bool seePrefix(std::string const& prefix, std::string* line)
    {
        return find([&](std::string const& l) { return l.compare(0, prefix.size(), prefix) == 0; }, line);
    }
    bool say(std::string const& line) { return process->writeLine(line); }
    // Whether a line already read but not yet taken begins with the prefix.
    bool holds(std::string const& prefix) const
    {
        for (std::string const& l : pending)
            if (l.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    template <class F> bool find(F match, std::string* out)
    {
        for (std::size_t i = 0; i < pending.size(); ++i)
            if (match(pending[i]))
            {
                if (out != nullptr)
                    *out = pending[i];
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
                return true;
            }
        std::string got;
        while (process->readLine(got, kBound))
        {
            if (match(got))
            {
                if (out != nullptr)
                    *out = got;
                return true;
            }
            pending.push_back(got);
        }
        return false;
    }
    std::unique_ptr<Process> process;
    std::vector<std::string> pending;
};

class PersProgramBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mWorld.enableSlog("local");
        mWorld.enter();
        mRegistry = fwtest::startNameregistry(mWorld, kBound);
        ASSERT_TRUE(mRegistry != nullptr);
        base = mWorld.fsRoot("local") + "/var/opt/sys";
    }

    std::unique_ptr<Process> persistency(std::vector<std::string> args)
    {
        args.insert(args.begin(), World::binary("Persistency"));
        return mWorld.spawn("local", args);
    }

    // A client process whose proxies are connected.
    std::unique_ptr<CLines> client()
    {
        std::unique_ptr<CLines> c(new CLines(mWorld.spawn("local", {"pers-client"})));
        if (!c->see("ready") || !c->process->writeLine("start"))
            return nullptr;
        for (char const* what : {"onoff connected", "admin connected", "client connected"})
            if (!c->see(what))
                return nullptr;
        return c;
    }

    // A client of a new Persistency in FullOp, logged in as session 1 of
    // App/If; data gets the line of the data it received.
    std::unique_ptr<CLines> loggedIn(std::unique_ptr<Process>& p, std::vector<std::string> args,
                                     std::string* data = nullptr)
    {
        svcMkdirs(base);
        args.insert(args.begin(), "--persstate=F");
        p = persistency(args);
        std::unique_ptr<CLines> c = client();
        if (c == nullptr || !c->see("onoff FullyOperable") || !c->say("login 1 App If") ||
            !c->seePrefix("data 1 ", data))
            return nullptr;
        return c;
    }

    // From Unloaded to ReadOnly by the client's life-cycle requests.
    static bool toReadOnly(CLines& c)
    {
        if (!c.see("onoff Unloaded"))
            return false;
        for (char const* step : {"EarlyReadOnly", "ReadOnly"})
            if (!c.say(std::string("trigger ") + step) || !c.see(std::string("onoff ") + step))
                return false;
        return true;
    }

    std::vector<std::string> slogOf(Process const& p, std::string const& needle)
    {
        std::vector<std::string> out;
        for (plat::test::SlogRecord const& r : mWorld.slog("local"))
            if (r.pid == p.pid() && r.text.find(needle) != std::string::npos)
                out.push_back(r.text.substr(r.text.find(needle)));
        return out;
    }

    bool logged(Process const& p, std::string const& needle, std::size_t count = 1)
    {
        return fwtest::waitUntil([&] { return slogOf(p, needle).size() >= count; }, kBound);
    }

    static bool endsOnTerminate(Process& p)
    {
        if (!p.kill(SIGTERM))
            return false;
        int const status = p.wait(kBound);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // What a fresh handler reads of a client's file: the I/O result and
    // the data of one element ("" when it is not there).
    int readBack(char const* application, char const* interfaceName, int slot, tZyUInt32 id, std::string& data,
                 tZyUInt32* type = nullptr)
    {
        CPersStorageConfig config;
        config.normalPath = CZyPath((base + "/persistence/normal").c_str());
        config.earlyPath = CZyPath((base + "/persistence/early").c_str());
        CIoHandlerNorGuardianHolder holder(&config);
        ZyTrackedRef ref;
        SPersClientKey key;
        key.application = application;
        key.interfaceName = interfaceName;
        data.clear();
        // The program's eight profiles, so that profile slots can be read here too.
        CIoSlotMask::setProfileCount(8u);
        if (!createIoHandler(ref, holder, key, slot))
            return -1;
        CIoHandler& h = *ref.as<CIoHandler>();
        int const result = h.read();
        tZyUInt32 const token = h.lock();
        CIoSpace& space = *h.getSpace(token);
        int const index = space.findIndex(id, 0);
        if (index >= 0)
        {
            CZyBuffer b;
            CIoElement* const e = space.get(index);
            e->getData(b, 8);
            data = persBytes(b);
            if (type != nullptr)
                *type = e->type();
        }
        h.unlock(token);
        return result;
    }

    // The generation a fresh handler reads in client Ci's file: -1 when
    // there is no file, -2 when the file does not read as done.
    int readGeneration(int i)
    {
        struct stat st;
        if (::stat((base + "/persistence/normal/pers_C" + std::to_string(i) + "If").c_str(), &st) != 0)
            return -1;
        std::string data;
        int const result = readBack(("C" + std::to_string(i)).c_str(), "If", 2, 1, data);
        if (result != eIoDone || data.size() < 2 || data[0] != 'g')
            return -2;
        return std::stoi(data.substr(1, data.find('.') - 1));
    }

    // Whether element id of the client's normal general file reads as wanted.
    bool fileHolds(char const* application, tZyUInt32 id, std::string const& wanted, int slot = 2)
    {
        return fwtest::waitUntil(
            [&]
            {
                std::string data;
                return readBack(application, "If", slot, id, data) == eIoDone && data == wanted;
            },
            kBound);
    }

    // A file of the world's base directory, written whole.
    void putFile(std::string const& relative, std::string const& content)
    {
        std::string const path = base + "/" + relative;
        svcMkdirs(path.substr(0, path.rfind('/')));
        std::FILE* const f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f) << path;
        ASSERT_EQ(content.size(), std::fwrite(content.data(), 1, content.size(), f));
        std::fclose(f);
    }

    World mWorld;
    std::unique_ptr<Process> mRegistry;
    std::string base;
};
} // namespace persprog
