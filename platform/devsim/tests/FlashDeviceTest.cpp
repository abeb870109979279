// devf-generic and flashit in a fresh world: the raw flash device driven
// from other processes through its served path, power cuts included.
#include <devsim/LogReader.hpp>
#include <devsim/test/Host.hpp>

#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;
// These tests run devf-generic as a child process and use its flash through the served path,
// either from the test process with plat_ calls or by running flashit. Where a test needs its own
// partition it first writes a layout file under the world's root, and start() then waits until the
// driver says "ready". The contents live in image files under the same root, so a test can stop
// the driver, start it again and check what survived. Control commands go through ask() and serve
// to read the status, add fault rules, switch power and arm cuts.
typedef std::vector<uint8_t> tFlashDevBytes;

const uint32_t kArrayInfo = 0xC0100903u;
const uint32_t kPartInfo = 0xC0280904u;
const uint32_t kUnlockAll = 0x80040910u;
// Unlock and erase are sent with three words: zero, the offset of the unit and its size.
const uint32_t kUnlock = 0x800C090Fu;
const uint32_t kErase = 0x800C0900u;

// A small partition: 8 units of 0x1000 bytes.
const uint32_t kUnitSize = 0x1000;
const uint32_t kPartSize = 8 * kUnitSize;

class FlashDevice : public ::testing::Test
{
protected:
    std::string root() const { return mWorld.fsRoot("local"); }
    std::string image() const { return root() + "/var/devsim/fs0.img"; }

    // Writes the layout that the driver reads when it starts, so it must be called before start().
    // The keys are added to the end of the device line, for example "locked=1". The image path in
    // the file is relative to the world's root and names the same file as image().
    void layout(const std::string& keys = "")
    {
        std::string const dir = root() + "/etc/devsim";
        ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
        std::ofstream(dir + "/nor.layout") << "# one small partition\n"
                                           << "device flash /dev/fs0 size=" << kPartSize << " unit=" << kUnitSize
                                           << " image=/var/devsim/fs0.img " << keys << "\n";
    }

    void start(std::vector<std::string> args = {})
    {
        // Callers pass only the options; the program name goes in front of them.
        args.insert(args.begin(), "devf-generic");
        mHost = mWorld.spawn("local", args);
        ASSERT_TRUE(mHost->expect("ready"));
    }

    // Returns the raw wait status, which is 0 for a normal exit with code 0. With sig 0 no signal
    // is sent, for a driver that ends by itself after a cut. Dropping the process object lets
    // start() be called again.
    int stop(int sig = SIGTERM)
    {
        if (sig)
            mHost->kill(sig);
        int const st = mHost->wait();
        mHost.reset();
        return st;
    }

    // flashit's wait status; its stderr joined to the stdout in *out.
    int flashit(const std::vector<std::string>& args, std::string* out = nullptr)
    {
        // exec puts flashit in the shell's place. Without it the shell could turn a death by
        // signal into an ordinary exit code, and PowerCutTable could not see the SIGKILL.
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", World::binary("flashit")};
        argv.insert(argv.end(), args.begin(), args.end());
        std::unique_ptr<Process> p = mWorld.spawn("local", argv);
        std::string line, all;
        // The output is read to its end before the wait, so a failing run can be reported with
        // everything it printed.
        while (p->readLine(line))
            all += line + "\n";
        if (out)
            *out = all;
        return p->wait();
    }

    std::string file(const std::string& name, const tFlashDevBytes& bytes)
    {
        std::string const path = mWorld.dir() + "/" + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }

    static std::string ask(const std::string& command) { return devsim::test::controlAsk("devf-generic", command); }

    // The status once the board has handled the test's closes (a close
    // returns before the board sees it).
    static std::string settledStatus()
    {
        auto settled = [](const std::string& s)
        {
            // Looks at each "opens=" in the text, one per device. The space in "opens=0 " is part
            // of the comparison, so the number must be exactly zero. A text without any such field
            // counts as settled.
            for (size_t at = s.find("opens="); at != std::string::npos; at = s.find("opens=", at + 1))
                if (s.compare(at, 8, "opens=0 ") != 0)
                    return false;
            return true;
        };
        std::string s = ask("");
        // Polls every 10 ms, which is 500 tries if the timeout is not scaled. When time runs out
        // the last status is returned, and the caller's comparison then fails with that text.
        for (int i = 0; i < plat::test::scaledTimeout(5000) / 10 && !settled(s); ++i)
        {
            usleep(10000);
            s = ask("");
        }
        return s;
    }

    // Returns the error number itself, 0 for success, so callers compare with EACCES or EINVAL and
    // leave errno alone. The length sent follows from the number of words, which lets a test send
    // a request that is too short. The words are a copy because the call takes a writable buffer.
    static int devctl(int fd, uint32_t dcmd, std::vector<uint32_t> words)
    {
        return plat_devctl(fd, int(dcmd), words.data(), words.size() * 4, nullptr);
    }

    // The whole partition through the served path.
    static tFlashDevBytes readAll(uint32_t size = kPartSize)
    {
        int const fd = plat_open("/dev/fs0", O_RDONLY);
        tFlashDevBytes out(size);
        ssize_t got = 0;
        // A read may return less than was asked for, so the loop goes on until the vector is full,
        // the data ends or an error occurs. A failed open gives an empty vector, which no caller's
        // expected contents match.
        while (fd >= 0 && size_t(got) < out.size())
        {
            ssize_t const n = plat_read(fd, out.data() + got, out.size() - size_t(got));
            if (n <= 0)
                break;
            got += n;
        }
        if (fd >= 0)
            plat_close(fd);
        out.resize(size_t(got));
        return out;
    }

    // Gives the number of bytes written, or -1 with errno left as the failing call set it. The
    // seek comes first because the write goes to the current position.
    static ssize_t writeAt(int fd, uint32_t at, const tFlashDevBytes& b)
    {
        if (plat_lseek(fd, off_t(at), SEEK_SET) != off_t(at))
            return -1;
        return plat_write(fd, b.data(), b.size());
    }

    // Declared before mHost, so that the process object is destroyed first, while the world still
    // exists.
    World mWorld;
    std::unique_ptr<Process> mHost;
};

TEST_F(FlashDevice, ThePlatformCommandLineAndTheDefaultPartitions)
{
    // No layout file is written in this test, so the default partitions appear. The 64m in -s does
    // not show in them: each is expected to have 0x800000 bytes.
    mHost = mWorld.spawn("local", {"devf-generic", "-r", "-b5", "-s0x20000000,64m,,,128k,2,1"});
    std::string line;
    ASSERT_TRUE(mHost->readLine(line));
    EXPECT_EQ(line, "options -r -b5 -s0x20000000,64m,,,128k,2,1");
    ASSERT_TRUE(mHost->expect("ready"));

    for (const char* path : {"/dev/fs0", "/dev/fs1"})
    {
        SCOPED_TRACE(path);
        int const fd = plat_open(path, O_RDWR);
        ASSERT_GE(fd, 0);
        uint8_t info[16];
        // The filler makes bytes that the driver left alone visible. Read as words with the low
        // byte first, the answer is 0, 0x800000, 0x10000 and 0: the partition size is the second
        // word and the unit size the third.
        std::fill(info, info + 16, 0xEE);
        ASSERT_EQ(plat_devctl(fd, int(kArrayInfo), info, sizeof info, nullptr), 0);
        EXPECT_EQ(tFlashDevBytes(info, info + 16), (tFlashDevBytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00,
                                                                   0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}));
        // The 40-byte forms carry the same words.
        for (uint32_t dcmd : {kArrayInfo, kPartInfo})
        {
            // Starting from 7, the zero expected in the last word shows that the answer reaches
            // the end of the 40 bytes.
            uint32_t words[10] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
            ASSERT_EQ(plat_devctl(fd, int(dcmd), words, sizeof words, nullptr), 0);
            EXPECT_EQ(words[1], 0x800000u);
            EXPECT_EQ(words[2], 0x10000u);
            EXPECT_EQ(words[9], 0u);
        }
        // Eight bytes are too few for the answer, so the call must fail instead of filling in a
        // part.
        uint32_t small[2] = {0, 0};
        EXPECT_EQ(plat_devctl(fd, int(kPartInfo), small, sizeof small, nullptr), EINVAL);
        struct stat st;
        ASSERT_EQ(plat_fstat(fd, &st), 0);
        EXPECT_EQ(st.st_size, 0x800000);
        EXPECT_EQ(plat_lseek(fd, 0, SEEK_END), 0x800000);
        plat_close(fd);
    }
    // The images are created erased.
    for (const char* name : {"fs0.img", "fs1.img"})
    {
        std::ifstream in(root() + "/var/devsim/" + name, std::ios::binary);
        // One byte more than the expected size, so a file that is too long shows up in gcount().
        std::vector<char> bytes(0x800001);
        in.read(bytes.data(), std::streamsize(bytes.size()));
        EXPECT_EQ(in.gcount(), 0x800000) << name;
        bytes.resize(size_t(in.gcount()));
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\xFF'; })) << name;
    }
    EXPECT_EQ(settledStatus(), "/dev/fs0 flash power=on opens=0 size=0x00800000 unit=0x00010000 erases=0 programs=0\n"
                               "/dev/fs1 flash power=on opens=0 size=0x00800000 unit=0x00010000 erases=0 programs=0\n"
                               "ok\n");
    EXPECT_EQ(stop(), 0);

    struct Bad
    {
        std::vector<std::string> args;
    };
    // An unknown option, a missing or non-numeric value for -b, a stray word and an unknown long
    // option must each end the driver with exit code 2.
    Bad const bad[] = {{{"-x"}}, {{"-b"}}, {{"-bfast"}}, {{"extra"}}, {{"--bogus"}}};
    for (const Bad& b : bad)
    {
        std::vector<std::string> argv = {"devf-generic"};
        argv.insert(argv.end(), b.args.begin(), b.args.end());
        std::unique_ptr<Process> p = mWorld.spawn("local", argv);
        int const st = p->wait();
        ASSERT_TRUE(WIFEXITED(st)) << b.args[0];
        EXPECT_EQ(WEXITSTATUS(st), 2) << b.args[0];
    }
    for (const char* help : {"-h", "--help"})
    {
        std::unique_ptr<Process> p = mWorld.spawn("local", {"devf-generic", help});
        std::string line;
        EXPECT_TRUE(p->expect("usage: devf-generic", &line)) << help;
        int const st = p->wait();
        ASSERT_TRUE(WIFEXITED(st)) << help;
        EXPECT_EQ(WEXITSTATUS(st), 0) << help;
    }
}

TEST_F(FlashDevice, TheDriverOutlivesItsParent)
{
    layout();
    // The shell starts the driver in the background, prints its process number and exits. All of
    // the driver's streams are redirected, so its stdin is at its end from the start and it must
    // serve regardless.
    std::unique_ptr<Process> parent = mWorld.spawn(
        "local", {"/bin/sh", "-c", "\"$0\" </dev/null >/dev/null 2>&1 & echo $!", World::binary("devf-generic")});
    std::string pid;
    ASSERT_TRUE(parent->readLine(pid));
    int const st = parent->wait();
    ASSERT_TRUE(WIFEXITED(st));
    pid_t const driver = pid_t(std::stol(pid));
    // The parent is gone; the driver comes up and serves.
    int fd = -1;
    // The driver's output is discarded, so there is no "ready" to wait for; opening the path is
    // retried until it works.
    for (int i = 0; i < plat::test::scaledTimeout(5000) / 10 && fd < 0; ++i)
    {
        fd = plat_open("/dev/fs0", O_RDONLY);
        if (fd < 0)
            usleep(10000);
    }
    ASSERT_GE(fd, 0);
    uint8_t b = 0;
    EXPECT_EQ(plat_read(fd, &b, 1), 1);
    EXPECT_EQ(b, 0xFF);
    plat_close(fd);
    // It ends on SIGTERM (a zombie until its new parent reaps it).
    auto ended = [driver]
    {
        std::ifstream stat("/proc/" + std::to_string(driver) + "/stat");
        std::string pid, name, state;
        return !(stat >> pid >> name >> state) || state == "Z";
    };
    ASSERT_EQ(kill(driver, SIGTERM), 0);
    for (int i = 0; i < plat::test::scaledTimeout(5000) / 10 && !ended(); ++i)
        usleep(10000);
    EXPECT_TRUE(ended());
}

TEST_F(FlashDevice, ProgramEraseAndLocks)
{
    layout("locked=1");
    start();
    mWorld.enter("local");
    int const fd = plat_open("/dev/fs0", O_RDWR);
    ASSERT_GE(fd, 0);
    tFlashDevBytes const aa(0x10, 0xAA), f0(0x10, 0x0F);
    // Locked at power-up: program and erase fail until an unlock.
    EXPECT_EQ(writeAt(fd, 0x2000, aa), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(devctl(fd, kErase, {0, 0x2000, kUnitSize}), EACCES);
    // Only unit 2 is unlocked here; unit 3 stays locked for the checks that follow.
    EXPECT_EQ(devctl(fd, kUnlock, {0, 0x2000, kUnitSize}), 0);
    EXPECT_EQ(writeAt(fd, 0x2000, aa), 0x10);
    // 0x2FF8 + 0x10 is 0x3008, so the last 8 bytes would fall into unit 3. The whole write is
    // refused, including the half that lies in the unlocked unit.
    EXPECT_EQ(writeAt(fd, 0x2FF8, aa), -1); // reaches into the locked unit 3
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(devctl(fd, kErase, {0, 0x3000, kUnitSize}), EACCES);
    EXPECT_EQ(devctl(fd, kUnlockAll, {0}), 0);
    EXPECT_EQ(writeAt(fd, 0x2FF8, aa), 0x10);

    // Programming ANDs; only an erase sets bits again.
    EXPECT_EQ(writeAt(fd, 0x2000, f0), 0x10);
    tFlashDevBytes f = readAll();
    // 0xAA & 0x0F is 0x0A.
    EXPECT_EQ(tFlashDevBytes(f.begin() + 0x2000, f.begin() + 0x2010), tFlashDevBytes(0x10, 0x0A));
    EXPECT_EQ(devctl(fd, kErase, {0, 0x2000, kUnitSize}), 0);
    f = readAll();
    EXPECT_EQ(tFlashDevBytes(f.begin() + 0x2000, f.begin() + 0x3000), tFlashDevBytes(kUnitSize, 0xFF));
    // The write at 0x2FF8 had put 8 bytes into unit 3. They are still there, so the erase stopped
    // at the end of unit 2.
    EXPECT_EQ(tFlashDevBytes(f.begin() + 0x3000, f.begin() + 0x3008), tFlashDevBytes(8, 0xAA));

    // An erase names one whole unit.
    struct BadErase
    {
        std::vector<uint32_t> words;
    };
    // In order: a start inside a unit, half a unit, two units at once, an offset at the very end,
    // and a request without its size word. Unlock follows the same rules as erase.
    BadErase const bad[] = {{{0, 0x2800, kUnitSize}},
                            {{0, 0x2000, 0x800}},
                            {{0, 0x2000, 2 * kUnitSize}},
                            {{0, kPartSize, kUnitSize}},
                            {{0, 0x2000}}};
    for (const BadErase& b : bad)
    {
        EXPECT_EQ(devctl(fd, kErase, b.words), EINVAL) << b.words[1];
        EXPECT_EQ(devctl(fd, kUnlock, b.words), EINVAL) << b.words[1];
    }
    // 0x7FFC + 0x10 passes the end by 12 bytes. The write fails as a whole instead of storing the
    // 4 bytes that would fit.
    EXPECT_EQ(writeAt(fd, kPartSize - 4, aa), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(plat_devctl(fd, 0x40040999, nullptr, 0, nullptr), ENOTTY);

    // A stuck unit fails its erase and keeps its bytes; the others erase.
    EXPECT_EQ(ask("fault stuck fs0 req=flash-erase match=0000000000300000 count=always"), "ok\n");
    // The rule matches the first eight bytes of the request: a zero word, then 0x3000 with its low
    // byte first, 00 30 00 00. The erase at 0x4000 differs in the second word and goes through.
    EXPECT_EQ(devctl(fd, kErase, {0, 0x3000, kUnitSize}), EIO);
    EXPECT_EQ(devctl(fd, kErase, {0, 0x4000, kUnitSize}), 0);
    f = readAll();
    EXPECT_EQ(tFlashDevBytes(f.begin() + 0x3000, f.begin() + 0x3008), tFlashDevBytes(8, 0xAA));
    plat_close(fd);

    devsim::LogReader reader(mWorld.nodeDir("local") + "/devsim/devf-generic.log");
    std::vector<std::string> flash;
    for (const devsim::LogRecord& r : reader.readAll())
        if (r.kind.rfind("flash-", 0) == 0)
            flash.push_back(r.text());
    // Only operations that took effect are recorded. The writes and erases refused for a lock, a
    // bad range or the stuck unit are missing from the list.
    std::vector<std::string> const expected = {
        "flash-prog /dev/fs0 off=00002000 data=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
        "flash-prog /dev/fs0 off=00002FF8 data=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
        "flash-prog /dev/fs0 off=00002000 data=0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F",
        "flash-erase /dev/fs0 off=00002000 size=00001000",
        "flash-erase /dev/fs0 off=00004000 size=00001000",
    };
    EXPECT_EQ(flash, expected);

    // Contents and counts survive a restart; the units are locked again.
    std::string const before = settledStatus();
    EXPECT_NE(before.find("/dev/fs0 flash power=on opens=0 size=0x00008000 unit=0x00001000 erases=2 programs=3\n"),
              std::string::npos)
        << before;
    EXPECT_EQ(stop(), 0);
    start();
    // The status holds the erase and program counts, so equal texts mean that both were read back
    // from disk. The locks do not appear in it and are checked by the write further down.
    EXPECT_EQ(settledStatus(), before);
    f = readAll();
    EXPECT_EQ(tFlashDevBytes(f.begin() + 0x2000, f.begin() + 0x3000), tFlashDevBytes(kUnitSize, 0xFF));
    EXPECT_EQ(tFlashDevBytes(f.begin() + 0x3000, f.begin() + 0x3008), tFlashDevBytes(8, 0xAA));
    int const again = plat_open("/dev/fs0", O_RDWR);
    // Every unit had been unlocked before the restart, but locked=1 in the layout locks them again
    // when the driver starts.
    EXPECT_EQ(writeAt(again, 0x5000, aa), -1);
    EXPECT_EQ(errno, EACCES);
    // Power off: open files get EIO, new opens ENXIO; power on locks again.
    EXPECT_EQ(devctl(again, kUnlockAll, {0}), 0);
    EXPECT_EQ(ask("power fs0 off"), "ok\n");
    EXPECT_EQ(writeAt(again, 0x5000, aa), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_LT(plat_open("/dev/fs0", O_RDWR), 0);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(ask("power fs0 on"), "ok\n");
    EXPECT_EQ(writeAt(again, 0x5000, aa), -1);
    EXPECT_EQ(errno, EACCES);
    plat_close(again);
}

TEST_F(FlashDevice, FlashitErasesThenPrograms)
{
    layout();
    start();
    mWorld.enter("local");
    // One and a half units, so the data neither starts nor ends on a unit boundary: from 0x1100 it
    // runs up to 0x2900. The pattern takes 256 different values before it repeats, which makes
    // shifted data visible.
    tFlashDevBytes data(0x1800);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7 + 3);
    std::string const input = file("image.bin", data);
    std::string out;
    // Dirty the units first: the erase covers 0x1000 .. 0x3FFF.
    tFlashDevBytes const zeros(3 * kUnitSize, 0x00);
    ASSERT_EQ(flashit({"-p", "/dev/fs0", "-a", "0x1000", "-f", file("zeros.bin", zeros)}, &out), 0) << out;
    // 0x1100 + 0x2000 ends at 0x3100, which touches units 1, 2 and 3. flashit widens the range to
    // whole units, so the last erase it reports is 0x3000 .. 0x3FFF.
    int st = flashit({"-v", "-p", "/dev/fs0", "-a", "0x1100", "-e", "0x2000"}, &out);
    EXPECT_EQ(st, 0) << out;
    EXPECT_NE(out.find("flashit: erased 0x3000 .. 0x3FFF"), std::string::npos) << out;
    st = flashit({"-v", "-p", "/dev/fs0", "-a", "0x1100", "-f", input}, &out);
    EXPECT_EQ(st, 0) << out;
    tFlashDevBytes const f = readAll();
    EXPECT_EQ(tFlashDevBytes(f.begin() + 0x1100, f.begin() + 0x2900), data);
    EXPECT_EQ(tFlashDevBytes(f.begin() + 0x1000, f.begin() + 0x1100), tFlashDevBytes(0x100, 0xFF));
    // What the erase cleared around the data must stay 0xFF, so the programming kept to its own
    // range.
    EXPECT_EQ(tFlashDevBytes(f.begin() + 0x2900, f.begin() + 0x4000), tFlashDevBytes(0x1700, 0xFF));
    EXPECT_EQ(f[0xFFF], 0xFF);
    EXPECT_EQ(f[0x4000], 0xFF);

    // Programming the complement over the data clears every bit. The first byte is 0x03, its
    // complement 0xFC, and 0x03 & 0xFC is 0x00, so the check already fails at the first address.
    tFlashDevBytes inverted = data;
    for (uint8_t& b : inverted)
        b = uint8_t(~b);
    std::string const other = file("other.bin", inverted);
    struct Fails
    {
        std::vector<std::string> args;
        const char* message;
    };
    // The erase of 0x1001 bytes at 0x7000 has its last byte at 0x8000, the first address past the
    // end. The file of 0x1800 bytes is too large for the 0x1000 left there. The messages only need
    // to occur somewhere in the output.
    Fails const fails[] = {
        {{"-p", "/dev/fs0", "-a", "0x1100", "-f", other}, "flashit: verify failed at 0x1100 (not erased?)\n"},
        {{"-p", "/dev/fs0", "-a", "0x7000", "-e", "0x1001"}, "flashit: erase 0x7000 .. 0x8000 is past the end"},
        {{"-p", "/dev/fs0", "-a", "0x7000", "-f", input}, "is not a file of at most 0x1000 bytes"},
        {{"-p", "/dev/none", "-a", "0", "-e", "1"}, "flashit: cannot open /dev/none"},
        {{"-p", "/dev/fs0", "-a", "zero", "-e", "1"}, "flashit: bad address 'zero'"},
        {{"-p", "/dev/fs0", "-a", "0"}, "flashit: -p, -a and one of -e and -f are needed"},
        {{"-q"}, "flashit: unknown option -q"},
        {{"--quiet"}, "flashit: unknown option --quiet"},
    };
    for (const Fails& c : fails)
    {
        st = flashit(c.args, &out);
        ASSERT_TRUE(WIFEXITED(st)) << c.message;
        EXPECT_EQ(WEXITSTATUS(st), 1) << c.message;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    for (const char* help : {"-h", "--help"})
    {
        EXPECT_EQ(flashit({help}, &out), 0) << help;
        EXPECT_NE(out.find("usage: flashit"), std::string::npos) << out;
    }
}

TEST_F(FlashDevice, GroupsOfUnitsAndBadLayouts)
{
    std::string const dir = root() + "/etc/devsim";
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    // Boot blocks before the main units: an erase names the unit at its offset.
    std::ofstream(dir + "/nor.layout") << "device flash /dev/fs0 units=4x0x1000,2x0x2000 image=/var/devsim/boot.img\n";
    start();
    int const fd = plat_open("/dev/fs0", O_RDWR);
    ASSERT_GE(fd, 0);
    uint32_t info[4] = {0, 0, 0, 0};
    ASSERT_EQ(plat_devctl(fd, int(kArrayInfo), info, sizeof info, nullptr), 0);
    // 4 * 0x1000 + 2 * 0x2000 bytes.
    EXPECT_EQ(info[1], 0x8000u);
    EXPECT_EQ(info[2], 0x2000u); // the main units
    // The size has to match the unit at that offset: 0x3000 is the last small unit and 0x4000 the
    // first large one. 0x5000 lies inside that large unit and is refused even with the large size.
    EXPECT_EQ(devctl(fd, kErase, {0, 0x3000, 0x1000}), 0);
    EXPECT_EQ(devctl(fd, kErase, {0, 0x4000, 0x2000}), 0);
    EXPECT_EQ(devctl(fd, kErase, {0, 0x4000, 0x1000}), EINVAL);
    EXPECT_EQ(devctl(fd, kErase, {0, 0x5000, 0x2000}), EINVAL);
    plat_close(fd);
    EXPECT_EQ(stop(), 0);

    struct Bad
    {
        const char* line;
        const char* message;
    };
    // The last entry needs the image that the run above left behind: it has 0x8000 bytes, while
    // this line describes a flash of 0x2000.
    Bad const bad[] = {
        {"device flash /dev/fs0 size=0x1001 unit=0x1000", "size= must be a multiple of unit="},
        {"device flash /dev/fs0 units=4x0x1000,x2", "bad units '4x0x1000,x2'"},
        {"device flash /dev/fs0 size=0x2000 unit=0x1000 colour=red", "colour"},
        {"device flash /dev/fs0 size=0x2000 unit=0x1000 image=/var/devsim/boot.img", "bytes, the flash has 8192"},
    };
    for (const Bad& b : bad)
    {
        // The comment line comes first so that the faulty line is number 2, as the expected prefix
        // "nor.layout:2: " says.
        std::ofstream(dir + "/nor.layout", std::ios::trunc) << "# layout\n" << b.line << "\n";
        std::unique_ptr<Process> p =
            mWorld.spawn("local", {"/bin/sh", "-c", "exec \"$0\" 2>&1", World::binary("devf-generic")});
        std::string out, line;
        while (p->readLine(line))
            out += line + "\n";
        int const st = p->wait();
        ASSERT_TRUE(WIFEXITED(st)) << b.line;
        EXPECT_EQ(WEXITSTATUS(st), 2) << b.line;
        EXPECT_NE(out.find("nor.layout:2: "), std::string::npos) << out;
        EXPECT_NE(out.find(b.message), std::string::npos) << out;
    }
}

// A cut, then a restart that reads exactly the state the model documents.
TEST_F(FlashDevice, PowerCutTable)
{
    layout();
    struct Step
    {
        const char* flashit; // "-f" or "-e"
        uint32_t at;
        uint32_t size; // bytes of the file (programmed 0x00) or of the erase
    };
    struct Case
    {
        const char* what;
        // The control command that sets the cut, sent once the driver is up and before any step
        // runs.
        const char* arm;
        std::vector<Step> before;                          // run to their end
        Step cutStep;                                      // killed in the middle
        // Each pair is an offset and a length. As in the array model, a byte at an even address
        // where the cut falls still lands: bytes=2 from 0x100 gives 3 bytes, while bytes=4095 from
        // 0x1000 stops at the odd address 0x1FFF and gives 0xFFF. The cut erase clears 0x2000 to
        // 0x27FF and leaves the second half at zero.
        std::vector<std::pair<uint32_t, uint32_t>> zeroed; // ranges that read 0x00 afterwards
    };
    Case const cases[] = {
        {"program at byte 0", "cut fs0 bytes=0", {}, {"-f", 0x100, 8}, {{0x100, 1}}},
        {"program at byte 1", "cut fs0 bytes=1", {}, {"-f", 0x100, 8}, {{0x100, 1}}},
        {"program at byte 2", "cut fs0 bytes=2", {}, {"-f", 0x100, 8}, {{0x100, 3}}},
        {"program at unit size - 1", "cut fs0 bytes=4095", {}, {"-f", 0x1000, 0x1000}, {{0x1000, 0xFFF}}},
        {"inside a later write", "cut fs0 bytes=21", {{"-f", 0x100, 16}}, {"-f", 0x120, 16}, {{0x100, 16}, {0x120, 5}}},
        {"a fault rule at byte 3",
         "fault cut fs0 req=flash-prog bytes=3",
         {},
         {"-f", 0x201, 8},
         {{0x201, 4}}}, // 0x204 is even: it lands too
        {"erase", "cut fs0 erase=1", {{"-f", 0x2000, 0x1000}}, {"-e", 0x2000, 0x1000}, {{0x2800, 0x800}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Image and sidecar are both removed, because every case expects an erased partition and
        // the driver creates a new one when the image is missing.
        std::remove(image().c_str());
        std::remove((image() + ".state").c_str());
        start();
        mWorld.enter("local");
        // Runs flashit for one step and returns its raw wait status. For "-f" the argument is a
        // file of zeros with the given length, for "-e" it is the length itself in hexadecimal.
        auto run = [&](const Step& s)
        {
            std::string const input = file("step.bin", tFlashDevBytes(s.size, 0x00));
            char at[16], size[16];
            std::snprintf(at, sizeof at, "0x%X", s.at);
            std::snprintf(size, sizeof size, "0x%X", s.size);
            std::string out;
            int const st =
                flashit({"-p", "/dev/fs0", "-a", at, s.flashit, std::string(s.flashit) == "-f" ? input : size}, &out);
            return st;
        };
        // Armed first: the count runs over the earlier writes.
        ASSERT_EQ(ask(c.arm), "ok\n");
        for (const Step& s : c.before)
            ASSERT_EQ(run(s), 0);
        int const st = run(c.cutStep);
        // The writer was killed without an answer; the host said "cut" and ended with 3.
        ASSERT_TRUE(WIFSIGNALED(st)) << st;
        EXPECT_EQ(WTERMSIG(st), SIGKILL);
        ASSERT_TRUE(mHost->expect("cut"));
        // The driver ends by itself after a cut, so it is only waited for and no signal is sent.
        int const hs = stop(0);
        ASSERT_TRUE(WIFEXITED(hs));
        EXPECT_EQ(WEXITSTATUS(hs), 3);

        // The new process has no cut armed and knows only what the files hold, so the comparison
        // covers what really reached the disk.
        start();
        tFlashDevBytes expected(kPartSize, 0xFF);
        for (auto& z : c.zeroed)
            std::fill(expected.begin() + z.first, expected.begin() + z.first + z.second, 0x00);
        EXPECT_EQ(readAll(), expected);
        EXPECT_EQ(stop(), 0);
    }
}

} // namespace
