// The trace server "tapserverd" and the viewer "tapview" in a test's world,
// driven as a developer drives them: wait for a process to register, switch
// one of its scopes on and call its debug commands by name, reading the
// returned rows and the traced texts from the viewer's lines.
#pragma once

#include <plat/test/World.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fwtest
{
class CTraceTool
{
public:
    // One call's answer: the returned cells by row and column position (the
    // bytes as sent), and the command's return value.
    struct SResult
    {
        bool answered = false;
        int value = 0;
        std::map<unsigned, std::map<unsigned, std::string>> rows;

        bool has(unsigned row, unsigned column) const
        {
            auto const r = rows.find(row);
            return r != rows.end() && r->second.count(column) != 0;
        }
        // A little-endian 32-bit integer cell; 0 when missing.
        int integer(unsigned row, unsigned column) const
        {
            if (!has(row, column) || rows.at(row).at(column).size() < 4)
            {
                return 0;
            }
            std::string const& b = rows.at(row).at(column);
            return static_cast<int>(static_cast<unsigned char>(b[0]) | static_cast<unsigned char>(b[1]) << 8 |
                                    static_cast<unsigned char>(b[2]) << 16 |
                                    static_cast<unsigned>(static_cast<unsigned char>(b[3])) << 24);
        }
        // A text cell without its terminating zero.
        std::string text(unsigned row, unsigned column) const
        {
            if (!has(row, column))
            {
                return "";
            }
            std::string const& b = rows.at(row).at(column);
            return b.substr(0, b.find('\0'));
        }
    };

    // The server and the viewer run on node (the trace device is a node's).
    explicit CTraceTool(plat::test::World& world, std::string node = "local") : mWorld(world), mNode(std::move(node)) {}

    // tapserverd on a free port, then tapview connected to it.
    bool start()
    {
        mServer = mWorld.spawn(mNode, {plat::test::World::binary("tapserverd"), "-p", "0"}, {"ZY_TEST_PDEATHSIG=1"});
        std::string line;
        if (!mServer->expect("port ", &line) || !mServer->expect("ready"))
        {
            return false;
        }
        mView = mWorld.spawn(mNode, {plat::test::World::binary("tapview"), "-p", line.substr(5)});
        return waitLine([](std::string const& l) { return l == "connected"; }) &&
               waitLine([](std::string const& l) { return l.compare(0, 11, "hello-reply") == 0; });
    }

    // The registration of pid (its process information) seen by the viewer.
    bool waitForProcess(int pid, int timeoutMs = 10000)
    {
        std::string const prefix = "process pid=" + std::to_string(pid) + " ";
        return waitLine([&](std::string const& l) { return l.compare(0, prefix.size(), prefix) == 0; }, nullptr,
                        timeoutMs, 0);
    }

    // A text record of pid containing needle, since the first line read.
    bool waitForText(int pid, std::string const& needle, int timeoutMs = 10000)
    {
        std::string const prefix = "text pid=" + std::to_string(pid) + " ";
        return waitLine(
            [&](std::string const& l)
            { return l.compare(0, prefix.size(), prefix) == 0 && messageOf(l).find(needle) != std::string::npos; },
            nullptr, timeoutMs, 0);
    }

    // The messages of pid's text records read so far.
    std::vector<std::string> texts(int pid) const
    {
        std::string const prefix = "text pid=" + std::to_string(pid) + " ";
        std::vector<std::string> found;
        for (std::string const& l : mLines)
        {
            if (l.compare(0, prefix.size(), prefix) == 0)
            {
                found.push_back(messageOf(l));
            }
        }
        return found;
    }

    // Sets the level of pid's scope named "<scope>_<point>".
    bool setScopeLevel(int pid, std::string const& name, unsigned level)
    {
        std::string const prefix = "scope pid=" + std::to_string(pid) + " ";
        std::size_t const from = mLines.size();
        if (!mView->writeLine("server 3 " + std::to_string(pid)))
        {
            return false;
        }
        std::string line;
        if (!waitLine([&](std::string const& l)
                      { return l.compare(0, prefix.size(), prefix) == 0 && field(l, "name") == name; },
                      &line, 10000, from))
        {
            return false;
        }
        return mView->writeLine("scope " + std::to_string(pid) + " " + field(line, "index") + " " +
                                std::to_string(level));
    }

    // Calls pid's command by name and waits for its result.
    SResult call(int pid, std::string const& name, int argument = 0, int timeoutMs = 10000)
    {
        return callWith(pid, name, std::to_string(argument), timeoutMs);
    }

    // The same with the viewer's arguments as given: an integer or
    // parameters by name ("NAME=VALUE ...").
    SResult callWith(int pid, std::string const& name, std::string const& arguments, int timeoutMs = 10000)
    {
        SResult result;
        int const index = commandIndex(pid, name);
        if (index < 0)
        {
            return result;
        }
        mCallStart = mLines.size();
        if (!mView->writeLine("call " + std::to_string(pid) + " " + std::to_string(index) + " " + arguments))
        {
            return result;
        }
        std::string const prefix = "result pid=" + std::to_string(pid) + " callback=" + std::to_string(index) + " ";
        std::string line;
        if (!waitLine([&](std::string const& l) { return l.compare(0, prefix.size(), prefix) == 0; }, &line, timeoutMs,
                      mCallStart))
        {
            return result;
        }
        result.answered = true;
        result.value = std::atoi(field(line, "value").c_str());
        std::string const token = field(line, "token");
        for (std::size_t i = mCallStart; i < mLines.size(); ++i)
        {
            std::string const& l = mLines[i];
            if (l.compare(0, 7, "retval ") == 0 && field(l, "token") == token)
            {
                result.rows[static_cast<unsigned>(std::stoul(field(l, "row")))]
                           [static_cast<unsigned>(std::stoul(field(l, "position")))] =
                    bytes(l.substr(l.find(" data=") + 6));
            }
        }
        return result;
    }

    // The messages of pid traced since the last call was sent, until one
    // that equals last (included); false when it did not come in time.
    bool textsSinceCall(int pid, std::string const& last, std::vector<std::string>& texts, int timeoutMs = 10000)
    {
        std::string const prefix = "text pid=" + std::to_string(pid) + " ";
        std::size_t end = 0;
        if (!waitLine([&](std::string const& l)
                      { return l.compare(0, prefix.size(), prefix) == 0 && messageOf(l) == last; },
                      nullptr, timeoutMs, mCallStart, &end))
        {
            return false;
        }
        texts.clear();
        for (std::size_t i = mCallStart; i <= end; ++i)
        {
            if (mLines[i].compare(0, prefix.size(), prefix) == 0)
            {
                texts.push_back(messageOf(mLines[i]));
            }
        }
        return true;
    }

    plat::test::Process& server() { return *mServer; }
    plat::test::Process& view() { return *mView; }

    // The value of "key=" in a viewer line, up to the next blank.
    static std::string field(std::string const& line, std::string const& key)
    {
        std::size_t const at = line.find(" " + key + "=");
        if (at == std::string::npos)
        {
            return "";
        }
        std::size_t const from = at + key.size() + 2;
        return line.substr(from, line.find(' ', from) - from);
    }

private:
    int commandIndex(int pid, std::string const& name)
    {
        std::string const prefix = "callback pid=" + std::to_string(pid) + " ";
        auto const matches = [&](std::string const& l)
        { return l.compare(0, prefix.size(), prefix) == 0 && field(l, "name") == name; };
        std::string line;
        std::size_t at = 0;
        if (!waitLine(matches, &line, 0, 0, &at))
        {
            std::size_t const from = mLines.size();
            if (!mView->writeLine("server 9") || !waitLine(matches, &line, 10000, from, &at))
            {
                return -1;
            }
        }
        // The declaration's parameters and results follow it: a call sent
        // before the viewer has them all is refused by name.
        std::string const index = field(line, "index");
        std::string const params = "param pid=" + std::to_string(pid) + " callback=" + index + " ";
        std::string const results = "returns pid=" + std::to_string(pid) + " callback=" + index + " ";
        int paramsLeft = std::atoi(field(line, "params").c_str());
        int resultsLeft = std::atoi(field(line, "results").c_str());
        if ((paramsLeft > 0 || resultsLeft > 0) &&
            !waitLine(
                [&](std::string const& l)
                {
                    paramsLeft -= l.compare(0, params.size(), params) == 0 ? 1 : 0;
                    resultsLeft -= l.compare(0, results.size(), results) == 0 ? 1 : 0;
                    return paramsLeft <= 0 && resultsLeft <= 0;
                },
                nullptr, 10000, at + 1))
        {
            return -1;
        }
        return std::atoi(index.c_str());
    }

    // The message of a text line: what follows the level name.
    static std::string messageOf(std::string const& line)
    {
        std::size_t const at = line.find(": ", line.find(" ms="));
        return at == std::string::npos ? "" : line.substr(at + 2);
    }

    // "01 00 ..." as bytes.
    static std::string bytes(std::string const& hex)
    {
        std::string out;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 3)
        {
            out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        return out;
    }

    // The first line from index from on that matches, reading more lines
    // from the viewer until timeoutMs passed.
    bool waitLine(std::function<bool(std::string const&)> const& match, std::string* out = nullptr,
                  int timeoutMs = 10000, std::size_t from = static_cast<std::size_t>(-1), std::size_t* at = nullptr)
    {
        std::size_t i = from == static_cast<std::size_t>(-1) ? mSeen : from;
        auto const deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(plat::test::scaledTimeout(timeoutMs));
        for (;;)
        {
            for (; i < mLines.size(); ++i)
            {
                if (match(mLines[i]))
                {
                    mSeen = i + 1;
                    if (out != nullptr)
                    {
                        *out = mLines[i];
                    }
                    if (at != nullptr)
                    {
                        *at = i;
                    }
                    return true;
                }
            }
            auto const left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            // The read scales its bound again: it gets the rest unscaled.
            int const factor = plat::test::timeFactor();
            std::string line;
            if (left <= 0 || !mView->readLine(line, static_cast<int>((left + factor - 1) / factor)))
            {
                return false;
            }
            mLines.push_back(line);
        }
    }

    plat::test::World& mWorld;
    std::string mNode;
    std::unique_ptr<plat::test::Process> mServer;
    std::unique_ptr<plat::test::Process> mView;
    std::vector<std::string> mLines;
    std::size_t mSeen = 0;
    std::size_t mCallStart = 0;
};
} // namespace fwtest
