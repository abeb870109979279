// Runs one of the adjust-block tools as a process of a world, both of its
// output streams on one pipe, and keeps the lines and the exit code.
#pragma once

#include <plat/test/World.hpp>

#include <sys/wait.h>

#include <string>
#include <vector>

// Result of one runTool call. The code stays -1 until the process has ended by a normal exit, so a
// death by signal can't be mistaken for an exit status, which is 0 to 255.
struct SToolRun
{
    int code = -1;
    std::vector<std::string> lines;

    bool has(std::string const& text) const
    {
        for (std::string const& l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> starting(std::string const& prefix) const
    {
        std::vector<std::string> v;
        for (std::string const& l : lines)
            if (l.compare(0, prefix.size(), prefix) == 0)
                v.push_back(l);
        return v;
    }
    std::string all() const
    {
        std::string t;
        for (std::string const& l : lines)
            t += l + "\n";
        return t;
    }
};

// Single quotes stop the shell from expanding anything; a quote inside closes the string, adds an
// escaped one and reopens it, so it's becomes 'it'\''s'. An empty argument still arrives, as ''.
inline std::string shellQuote(std::string const& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline SToolRun runTool(plat::test::World& world, std::string const& tool, std::vector<std::string> const& args,
                        std::vector<std::string> const& env = {})
{
    // With exec the tool replaces the shell, so the status waited for below is the tool's own.
    std::string cmd = "exec " + shellQuote(plat::test::World::binary(tool));
    for (std::string const& a : args)
        cmd += " " + shellQuote(a);
    cmd += " 2>&1";
    auto p = world.spawn("local", {"/bin/sh", "-c", cmd}, env);
    SToolRun r;
    std::string line;
    // Drain the pipe before waiting: a tool blocked on a full pipe would never exit.
    while (p->readLine(line))
        r.lines.push_back(line);
    int const status = p->wait();
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}
