// libiowatch in real hosts started with LD_PRELOAD: the events of their
// file calls, read from the node's kernel-trace recording.
#include "hub_fixture.hpp"

#include <fcntl.h>
#include <set>
#include <sys/stat.h>

using namespace hubtest;

namespace
{
struct Event
{
    int code = 0;
    std::vector<uint32_t> words;
    std::vector<unsigned char> bytes;

    // The NUL-terminated text from word `at` on.
    std::string path(size_t at) const
    {
        std::string s;
        for (size_t i = at * 4; i < bytes.size() && bytes[i]; ++i)
            s += char(bytes[i]);
        return s;
    }
};

class Iowatch : public Hub
{
protected:
    std::string work;

    void SetUp() override
    {
        Hub::SetUp();
        work = w.dir() + "/work";
        ASSERT_EQ(0, mkdir(work.c_str(), 0755));
    }

    std::vector<std::string> hostEnv(const std::vector<std::string>& extra = {}) const
    {
        const char* asan = getenv("ASAN_OPTIONS");
        // the library comes before the sanitizer's runtime in the load order
        std::vector<std::string> env = {"LD_PRELOAD=" + libDir() + "/libiowatch.so", std::string("ASAN_OPTIONS=") +
                                                                                         (asan ? asan : "") +
                                                                                         ":verify_asan_link_order=0"};
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    // Runs the host's patterns (under the program name given); its lines up
    // to "ready" and its pid.
    std::vector<std::string> runHost(const std::vector<std::string>& patterns, const std::vector<std::string>& env,
                                     pid_t* pid, const std::string& as = "")
    {
        std::string program = World::binary("iowatch_host");
        if (!as.empty())
        {
            const std::string dir = w.dir() + "/bin";
            mkdir(dir.c_str(), 0755);
            const std::string link = dir + "/" + as;
            EXPECT_EQ(0, symlink(program.c_str(), link.c_str()));
            program = link;
        }
        std::vector<std::string> argv = {program, work};
        argv.insert(argv.end(), patterns.begin(), patterns.end());
        auto p = w.spawn("local", argv, env);
        std::vector<std::string> out;
        std::string line;
        while (p->readLine(line))
        {
            if (line.rfind("ready ", 0) == 0)
            {
                *pid = pid_t(atoi(line.c_str() + 6));
                break;
            }
            out.push_back(line);
        }
        p->writeLine("exit");
        EXPECT_EQ(0, p->wait());
        return out;
    }

    // The host's file-call events whose caller lies in its calling code.
    std::vector<Event> events(pid_t pid, const std::vector<std::string>& out) const
    {
        uint32_t lo = 0, hi = 0;
        for (const auto& l : out)
            if (l.rfind("range ", 0) == 0)
            {
                std::istringstream in(l.substr(6));
                std::string a, b;
                in >> a >> b;
                lo = uint32_t(std::stoull(a, nullptr, 16));
                hi = uint32_t(std::stoull(b, nullptr, 16));
            }
        EXPECT_LT(lo, hi);
        std::vector<Event> v;
        for (const auto& r : w.ktrace("local"))
        {
            if (r.pid != pid || r.kind != 'C' || r.event < 62 || r.event > 77)
                continue;
            Event e;
            e.code = r.event;
            for (size_t i = 0; i + 2 <= r.payload.size(); i += 2)
                e.bytes.push_back((unsigned char)std::stoul(r.payload.substr(i, 2), nullptr, 16));
            for (size_t i = 0; i + 4 <= e.bytes.size(); i += 4)
                e.words.push_back(uint32_t(e.bytes[i]) | uint32_t(e.bytes[i + 1]) << 8 |
                                  uint32_t(e.bytes[i + 2]) << 16 | uint32_t(e.bytes[i + 3]) << 24);
            if (!e.words.empty() && e.words[0] - lo < hi - lo)
                v.push_back(e);
        }
        return v;
    }

    std::vector<std::string> initTexts(pid_t pid) const
    {
        std::vector<std::string> v;
        for (const auto& r : w.ktrace("local"))
            if (r.pid == pid && r.kind == 'T' && r.event == 110)
                v.push_back(r.payload);
        return v;
    }

    static bool has(const std::vector<std::string>& out, const std::string& line)
    {
        for (const auto& l : out)
            if (l == line)
                return true;
        return false;
    }
};
} // namespace

TEST_F(Iowatch, TheSelectionDecidesTheEventsAndEveryCallIsCarriedOut)
{
    const std::vector<int> all = {62, 66, 63, 62, 64, 65, 63, 67, 70, 69, 69, 68, 67,
                                  71, 68, 62, 72, 72, 63, 73, 73, 74, 75, 76, 77};
    const struct
    {
        const char* fct; // null: unset
        std::vector<int> codes;
        std::string init;
    } cases[] = {
        {nullptr, all, "iowatch(all)"},
        {"read", {64}, "iowatch(read)"},
        {"fclose", {68, 68}, "iowatch(fclose)"},
        {"", {}, "iowatch()"},
        {"open,bogus,write", {62, 66, 62, 62}, "iowatch(open,bogus,write)"},
        {"fread,all", all, "iowatch(fread,all)"},
        {"Read", {}, "iowatch(Read)"},
    };
    for (const auto& c : cases)
    {
        const std::string label = c.fct ? std::string("'") + c.fct + "'" : "unset";
        std::vector<std::string> extra;
        if (c.fct)
            extra.push_back(std::string("IOWATCH_FCT=") + c.fct);
        pid_t pid = 0;
        const auto out = runHost({"io"}, hostEnv(extra), &pid);
        EXPECT_TRUE(has(out, "io ok")) << label;
        std::vector<int> codes;
        for (const Event& e : events(pid, out))
            codes.push_back(e.code);
        EXPECT_EQ(c.codes, codes) << label;
        EXPECT_EQ(std::vector<std::string>{c.init}, initTexts(pid)) << label;
    }
}

TEST_F(Iowatch, InToolhubsOwnProgramsEveryCallIsCarriedOutWithoutEvents)
{
    pid_t pid = 0;
    const auto out = runHost({"io"}, hostEnv(), &pid, "toolhub_ctrl");
    EXPECT_TRUE(has(out, "io ok"));
    EXPECT_TRUE(events(pid, out).empty());
    EXPECT_TRUE(initTexts(pid).empty());
}

TEST_F(Iowatch, TheEventsCarryResultsErrorsAndPaths)
{
    pid_t pid = 0;
    const auto out = runHost({"io"}, hostEnv(), &pid);
    ASSERT_TRUE(has(out, "io ok"));
    // errno is 0 after a successful write; fread at the end of the file
    // leaves what the C library set (nothing)
    EXPECT_TRUE(has(out, "errno write 0 fread 0 stat " + std::to_string(ENOENT)));
    const auto ev = events(pid, out);
    ASSERT_EQ(25u, ev.size());
    struct Want
    {
        size_t index;
        int code;
        std::vector<uint32_t> words; // after the caller, as many as given
        std::string path;            // from the word after them, when not empty
    };
    const Want wants[] = {
        {0, 62, {0, ev[0].words[2]}, "data"},
        {1, 66, {0, ev[0].words[2], 5}, ""},
        {4, 64, {0, ev[3].words[2], 5}, ""},
        {5, 65, {0, ev[3].words[2], 1}, ""},
        {10, 69, {0, ev[7].words[2], 0}, ""}, // the end of the file
        {13, 71, {uint32_t(ENOSPC), ev[12].words[2], 0}, ""},
        {16, 72, {0, uint32_t(F_GETFD), 0}, work + "/data"},
        {17, 72, {0, uint32_t(F_SETLK), uint32_t(F_WRLCK)}, work + "/data"},
        {20, 73, {uint32_t(ENOENT)}, "missing"},
        {22, 75, {0, uint32_t(R_OK | W_OK)}, "data"},
        {23, 76, {0, uint32_t(R_OK)}, "data"},
        {24, 77, {0}, "."},
    };
    for (const Want& x : wants)
    {
        const Event& e = ev[x.index];
        EXPECT_EQ(x.code, e.code) << x.index;
        ASSERT_GE(e.words.size(), 1 + x.words.size()) << x.index;
        EXPECT_EQ(x.words, std::vector<uint32_t>(e.words.begin() + 1, e.words.begin() + 1 + long(x.words.size())))
            << x.index;
        if (!x.path.empty())
        {
            EXPECT_EQ(x.path, e.path(1 + x.words.size())) << x.index;
        }
    }
}

TEST_F(Iowatch, ThePathWordsOfOpenAreWholeWordsEndingInNul)
{
    pid_t pid = 0;
    const auto out = runHost({"path"}, hostEnv(), &pid);
    ASSERT_TRUE(has(out, "path ok"));
    const auto ev = events(pid, out);
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ(62, ev[0].code);
    // error, result, then "abcdefghij" with its NUL in three words
    const std::vector<uint32_t> want = {uint32_t(ENOENT), 0xFFFFFFFFu, 0x64636261u, 0x68676665u, 0x00006A69u};
    EXPECT_EQ(want, std::vector<uint32_t>(ev[0].words.begin() + 1, ev[0].words.end()));
}

TEST_F(Iowatch, AHundredFilesGiveAHundredOpenAndCloseEvents)
{
    pid_t pid = 0;
    const auto out = runHost({"files"}, hostEnv(), &pid);
    ASSERT_TRUE(has(out, "files ok"));
    int opens = 0, closes = 0;
    std::set<std::string> names;
    for (const Event& e : events(pid, out))
    {
        if (e.code == 62)
        {
            ++opens;
            names.insert(e.path(3));
        }
        closes += e.code == 63;
    }
    EXPECT_EQ(100, opens);
    EXPECT_EQ(100, closes);
    EXPECT_EQ(100u, names.size());
}
