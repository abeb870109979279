// The firmware receive jobs: payloads into files of the temporary directory.
#include "PeriphTestKit.hpp"

#include <swdlperiph/SiriusXMFileReceive.hpp>
#include <swdlperiph/ZySaturnFileReceive.hpp>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace
{
using periph::Bytes;

class RadioReceive : public periph::PeriphTest
{
protected:
    // Each case is a run of its own: its first job of a class removes a leftover.
    void SetUp() override
    {
        periph::PeriphTest::SetUp();
        CZySaturnFileReceive::EndOfRun();
        CSiriusXMFileReceive::EndOfRun();
    }
    std::string saturn() { return fsRoot() + "/tmp/Saturn_FW.bin"; }
    std::string sirius() { return fsRoot() + "/tmp/Sirius_XM_FW.bin"; }
    std::string text(std::string const& path)
    {
        Bytes const b = periph::readBytes(path);
        return std::string(b.begin(), b.end());
    }
    int receive(std::string const& name, std::string const& payload)
    {
        return run(object(payload, {{"Tag", name}}), name);
    }
};

TEST_F(RadioReceive, FirstJobOfARunCreatesLaterOnesAppendClassesApart)
{
    // No temporary directory yet: the first job makes it.
    ASSERT_FALSE(std::filesystem::exists(fsRoot() + "/tmp"));
    CZyString path;
    ASSERT_TRUE(CZySaturnFileReceive::GetFWFileName(path));
    EXPECT_STREQ("/tmp/Saturn_FW.bin", path.getBuffer());
    EXPECT_EQ(0, receive("SATURN_RECEIVE", "abc"));
    EXPECT_EQ("abc", text(saturn()));
    struct stat st;
    ASSERT_EQ(0, ::stat(saturn().c_str(), &st));
    EXPECT_EQ(0600, st.st_mode & 07777);
    // An empty payload still leaves the file; the other class's file is its own.
    EXPECT_EQ(0, receive("XM_RECEIVE", ""));
    EXPECT_TRUE(std::filesystem::exists(sirius()));
    EXPECT_EQ("", text(sirius()));
    EXPECT_EQ(0, receive("SATURN_RECEIVE_2", "defg"));
    EXPECT_EQ("abcdefg", text(saturn()));
    EXPECT_EQ(0, receive("XM_RECEIVE", "xy"));
    EXPECT_EQ("xy", text(sirius()));
    EXPECT_EQ(0, receive("SATURN_RECEIVE", ""));
    EXPECT_EQ("abcdefg", text(saturn()));
}

TEST_F(RadioReceive, LeftoversGoOncePerClassAndRun)
{
    periph::writeBytes(saturn(), Bytes{'O', 'L', 'D'});
    periph::writeBytes(sirius(), Bytes{'X', 'O', 'L', 'D'});
    // A payload over the 100000-byte buffer comes in pieces, in order.
    std::string big(250000, 'a');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (char)('a' + i % 23);
    EXPECT_EQ(0, receive("SATURN_RECEIVE", big));
    EXPECT_EQ(big, text(saturn()));
    EXPECT_EQ("XOLD", text(sirius()));
    EXPECT_EQ(0, receive("XM_RECEIVE", "new"));
    EXPECT_EQ("new", text(sirius()));
    EXPECT_EQ(0, receive("XM_RECEIVE", "er"));
    EXPECT_EQ("newer", text(sirius()));
}

TEST_F(RadioReceive, APayloadThatCannotBeReadIsNoSuccess)
{
    // A file object whose source is missing reads nothing, as an empty one does.
    swdljobtest::CRecordingFile* const missing =
        keep(new swdljobtest::CRecordingFile("SATURN_RECEIVE", "/src/", "missing.bin", ""));
    missing->setJobCount(1);
    post(missing, "SATURN_RECEIVE");
    EXPECT_EQ(0x1203, result(missing));
    EXPECT_EQ(1, slog("Unable to read the payload for /tmp/Saturn_FW.bin"));
}

TEST_F(RadioReceive, AFileSizeLimitEndsTheJobWith3014KeepingWhatFitted)
{
    // The write that crosses the limit comes back short, the next one fails.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    std::string payload(300000, 'z');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = (char)('0' + i % 10);
    swdljobtest::CRecordingStream* const o = object(payload, {{"Tag", "SATURN_RECEIVE"}});
    struct rlimit limit = old;
    limit.rlim_cur = 150000;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
    post(o, "SATURN_RECEIVE");
    bool const done = fwtest::waitUntil([o] { return !o->results().empty(); }, 10000);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &old));
    ASSERT_TRUE(done);
    EXPECT_EQ(0x3014, result(o));
    EXPECT_EQ(payload.substr(0, 150000), text(saturn()));
}
} // namespace
