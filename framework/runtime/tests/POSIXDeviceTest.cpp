// Component devices between real processes: a client program in the test's
// world opens the served path with plat_open and the component answers from
// its own framework thread.
#include <runtime/ZyPOSIXDevice.hpp>
#include <runtime/ZyPOSIXDeviceEvent.hpp>
#include <runtime/ZyPOSIXDeviceTable.hpp>
#include <testkit/FrameworkTest.hpp>

#include <corekit/ZyOperatingSystem.hpp>
#include <plat/fd.h>
#include <plat/neutrino.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using ZyPOSIXDevice::SZyRequestID;

namespace
{
char const* const kDevPath = "/dev/fwtest-device";

bool deviceLineStarts(std::string const& text, std::string const& prefix)
{
    // compare cuts the range at the end of the text, so a text shorter than the prefix gives false
    // instead of reading past its end.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// One hook call. The meaning of a, b and c depends on what: a is the size for read and write and
// the conditions for ionotify, while devctl fills input size, output size and command. Values a
// hook does not have stay 0.
struct SDevNote
{
    std::string what;
    SZyRequestID id;
    std::uint32_t a;
    std::uint32_t b;
    std::uint32_t c;
};

// Records every hook call; the component answers later from the test. With
// defaults set it answers as the base class does.
class CRecordingHandler : public CZyPOSIXDeviceHandler
{
public:
    // Open and close concern no single request, so only the open id is filled in.
    void open(CZyPOSIXDevice&, std::uint32_t openId) override { note("open", SZyRequestID{0, 0, openId}); }
    void close(CZyPOSIXDevice&, std::uint32_t openId) override { note("close", SZyRequestID{0, 0, openId}); }
    void read(CZyPOSIXDevice& device, SZyRequestID const& id, ZyPOSIXDevice::SZyReadRequestInfo const& info) override
    {
        // Noted before the base class answers, so a test that has seen the client's answer also
        // finds the note.
        note("read", id, info.size);
        if (defaults)
        {
            CZyPOSIXDeviceHandler::read(device, id, info);
        }
    }
    void write(CZyPOSIXDevice& device, SZyRequestID const& id, ZyPOSIXDevice::SZyWriteRequestInfo const& info) override
    {
        note("write", id, info.size);
        if (defaults)
        {
            CZyPOSIXDeviceHandler::write(device, id, info);
        }
    }
    void devctl(CZyPOSIXDevice& device, SZyRequestID const& id,
                ZyPOSIXDevice::SZyDevctlRequestInfo const& info) override
    {
        note("devctl", id, info.inputSize, info.outputSize, info.command);
        if (defaults)
        {
            CZyPOSIXDeviceHandler::devctl(device, id, info);
        }
    }
    void unblock(CZyPOSIXDevice&, SZyRequestID const& id) override { note("unblock", id); }
    void ionotify(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyIONotifyRequestInfo const& info) override
    {
        note("ionotify", SZyRequestID{0, 0, 0}, info.conditions);
        // Passed on to the base class whatever defaults says; only read, write and devctl depend
        // on that flag.
        CZyPOSIXDeviceHandler::ionotify(device, info);
    }

    // The n-th (from 1) note of a kind, waited for.
    bool waitFor(std::string const& what, int n, SDevNote* out = nullptr, int timeoutMs = 10000)
    {
        // Notes are never removed, so n counts from the creation of the handler and a call that
        // came before the wait is found too. On a timeout the result is false and out stays
        // untouched.
        std::unique_lock<std::mutex> lock(mMutex);
        bool const seen =
            mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return count(what) >= n; });
        if (seen && out != nullptr)
        {
            int k = 0;
            for (SDevNote const& d : mNotes)
            {
                if (d.what == what && ++k == n)
                {
                    *out = d;
                }
            }
        }
        return seen;
    }
    int countOf(std::string const& what)
    {
        // A snapshot without waiting. A test that expects a low count must first wait for
        // something that comes later in the same queue.
        std::lock_guard<std::mutex> lock(mMutex);
        return count(what);
    }

    // Read without the mutex, therefore to be set before the device exists and can call a hook.
    bool defaults = false;

private:
    void note(char const* what, SZyRequestID const& id, std::uint32_t a = 0, std::uint32_t b = 0, std::uint32_t c = 0)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mNotes.push_back(SDevNote{what, id, a, b, c});
        mChanged.notify_all();
    }
    // Expects mMutex to be held by the caller. It must not lock by itself, since the mutex is not
    // recursive and waitFor calls this from its wait condition.
    int count(std::string const& what) const
    {
        int n = 0;
        for (SDevNote const& d : mNotes)
        {
            n += d.what == what ? 1 : 0;
        }
        return n;
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<SDevNote> mNotes;
};

// Holds a framework thread in one event until released, so that the events
// behind it wait.
class CThreadHold
{
public:
    explicit CThreadHold(unsigned short contextId)
    {
        // The closure is started from a helper thread, so that the test thread can go on while the
        // framework thread is held. The thread starts in the constructor body, when all the
        // members it uses exist.
        mThread = std::thread(
            [this, contextId]
            {
                fwtest::runInThread(contextId,
                                    [this]
                                    {
                                        std::unique_lock<std::mutex> lock(mMutex);
                                        mHeld = true;
                                        mChanged.notify_all();
                                        // Waiting gives mMutex back, so release() can take it, but
                                        // the framework thread stays inside this event.
                                        mChanged.wait(lock, [this] { return mReleased; });
                                    });
            });
        std::unique_lock<std::mutex> lock(mMutex);
        // Returns only once the target thread is really held; events sent to it from here on queue
        // up behind the hold.
        mChanged.wait(lock, [this] { return mHeld; });
    }
    // Also covers a test that leaves the block early through a failed ASSERT: destroying a
    // std::thread that is still joinable would end the program.
    ~CThreadHold() { release(); }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mReleased = true;
            mChanged.notify_all();
        }
        // Joined outside the lock, because the closure needs mMutex to wake up. A second call
        // finds nothing to join, so an explicit release followed by the destructor works.
        if (mThread.joinable())
        {
            mThread.join();
        }
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mHeld = false;
    bool mReleased = false;
    std::thread mThread;
};

class POSIXDevice : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        // DevServer and DevServer2 are the names given to the devices as their server threads, two
        // of them so that a second device can exist beside the first.
        bringUp({{"Root", 0, fwtest::defaultParam(), ""},
                 {"DevOwner", 1, fwtest::defaultParam(), ""},
                 {"DevServer", 2, fwtest::defaultParam(), ""},
                 {"DevServer2", 3, fwtest::defaultParam(), ""}});
        mOwner = startEventThread("DevOwner");
        // 32767 is also the initial value of mOwner and stands for "no thread" here.
        ASSERT_NE(32767, mOwner);
    }
    void TearDown() override
    {
        // The devices end in the thread they were created in, and before the base class takes the
        // framework down. Resetting an empty pointer does nothing, so tests may end a device
        // earlier themselves.
        runIn(mOwner,
              [this]
              {
                  mSecond.reset();
                  mDevice.reset();
              });
        fwtest::FrameworkTest::TearDown();
    }

    void createDevice()
    {
        // Built in the owner thread, which is where the handler's hooks are then called; the test
        // thread only waits for their notes.
        runIn(mOwner, [this] { mDevice.reset(new CZyPOSIXDevice(kDevPath, 0666, mHandler, "DevServer")); });
        ASSERT_TRUE(mDevice->isReady());
    }

    // A client with the device open; "read" of n sent when n > 0.
    std::unique_ptr<plat::test::Process> client(char const* mode = "rw")
    {
        std::unique_ptr<plat::test::Process> p = world().spawn("local", {"fw_runtime_devclient"});
        // The lines "ready" and "open ok" are consumed here, so the first line a test reads
        // belongs to its own command. EXPECT is used because ASSERT cannot return from a function
        // with a result.
        EXPECT_TRUE(p->expect("ready"));
        p->writeLine(std::string("open ") + kDevPath + " " + mode);
        EXPECT_TRUE(p->expect("open ok"));
        return p;
    }

    // The request of the client's next read, once the component has it.
    SZyRequestID startRead(plat::test::Process& p, unsigned n, int nth = 1)
    {
        // nth counts the reads of all clients of this handler, not those of p: the second read in
        // a test needs 2, or the note of the first one would be returned.
        p.writeLine("read " + std::to_string(n));
        SDevNote note{};
        EXPECT_TRUE(mHandler.waitFor("read", nth, &note));
        EXPECT_EQ(n, note.a);
        return note.id;
    }

    // The note of the client's command once the component has it.
    SDevNote send(plat::test::Process& p, std::string const& command, char const* what, int nth = 1)
    {
        p.writeLine(command);
        SDevNote note{};
        EXPECT_TRUE(mHandler.waitFor(what, nth, &note)) << command;
        return note;
    }

    // The client's next line, which must be the only one so far.
    std::string answer(plat::test::Process& p)
    {
        std::string line;
        EXPECT_TRUE(p.readLine(line));
        return line;
    }

    unsigned short mOwner = 32767;
    // Declared before the devices, so it is destroyed after them and their reference to it stays
    // valid.
    CRecordingHandler mHandler;
    std::unique_ptr<CZyPOSIXDevice> mDevice;
    std::unique_ptr<CZyPOSIXDevice> mSecond;
};

TEST_F(POSIXDevice, ReadWaitsForTheReplyAndPartialWritesAddUp)
{
    createDevice();
    auto p = client();
    ASSERT_TRUE(mHandler.waitFor("open", 1));
    SZyRequestID const id = startRead(*p, 16);

    // Each partial write returns its own count; the client stays blocked until readReply completes
    // the request with the sum, here 3 + 4 = 7.
    EXPECT_EQ(3, mDevice->writeToClient(id, "abc", 3));
    EXPECT_EQ(4, mDevice->writeToClient(id, "defg", 4));
    std::string line;
    // A timeout of 0 only looks whether a line is there already.
    EXPECT_FALSE(p->readLine(line, 0)) << "answered before the reply: " << line;
    EXPECT_EQ(7, mDevice->readReply(id));
    EXPECT_EQ("read 7 0 abcdefg", answer(*p));
    // The request ended with the reply before, so its id is unknown now. That is reported by the
    // result alone and leaves no system error behind.
    EXPECT_EQ(CZyPOSIXDevice::NO_REQUEST, mDevice->readReply(id, "x", 1));
    EXPECT_EQ(0, ZyOperatingSystem::getLastError());

    // A reply with more than was asked for delivers the client's size.
    SZyRequestID const second = startRead(*p, 4, 2);
    // The result is what was delivered, 4, not the 10 bytes offered.
    EXPECT_EQ(4, mDevice->readReply(second, "0123456789", 10));
    EXPECT_EQ("read 4 0 0123", answer(*p));
}

// Follows one request id through three states: CLOSED while the open is only marked closed,
// NO_REQUEST after a reply has dropped the request, and NO_OPEN once the owner thread has handled
// the close event.
TEST_F(POSIXDevice, RepliesAfterTheClientWentGiveClosedThenNoOpen)
{
    createDevice();
    auto p = client();
    SZyRequestID const id = startRead(*p, 8);
    {
        // The close event waits behind the hold; the server thread marks
        // the open closed meanwhile.
        CThreadHold hold(mOwner);
        ASSERT_TRUE(p->kill(SIGKILL));
        // A write of 0 bytes serves as a probe: it sends nothing and leaves the request in place,
        // but its result shows when the server thread has noticed the client's end. Without the
        // hold the close event could run first and the probe might never see CLOSED.
        ASSERT_TRUE(
            fwtest::waitUntil([&] { return mDevice->writeToClient(id, nullptr, 0) == CZyPOSIXDevice::CLOSED; }));
        EXPECT_EQ(CZyPOSIXDevice::CLOSED, mDevice->readReply(id, "x", 1));
        EXPECT_EQ(CZyPOSIXDevice::NO_REQUEST, mDevice->readReply(id, "x", 1)) << "the closed request was dropped";
    }
    ASSERT_TRUE(mHandler.waitFor("close", 1));
    // In the owner thread, behind the whole close event.
    runIn(mOwner,
          [&]
          {
              EXPECT_EQ(CZyPOSIXDevice::NO_OPEN, mDevice->readReply(id, "x", 1));
              EXPECT_EQ(CZyPOSIXDevice::NO_OPEN, mDevice->errorReply(id, EIO));
          });
}

TEST_F(POSIXDevice, AThreadStillReadingWhenItsOpenClosesGetsEBADF)
{
    createDevice();
    auto p = client();
    // The read has to run in the background of the client, which must still take the "close"
    // command while it is blocked.
    p->writeLine("bgread 8");
    SDevNote note{};
    ASSERT_TRUE(mHandler.waitFor("read", 1, &note));
    p->writeLine("close");
    std::vector<std::string> lines = {answer(*p), answer(*p)};
    // The two lines come from different client threads in either order. Sorting puts "closed 0"
    // before "read -1", which makes them comparable.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ((std::vector<std::string>{"closed 0", "read -1 " + std::to_string(EBADF) + " "}), lines);
    ASSERT_TRUE(mHandler.waitFor("close", 1));
    runIn(mOwner, [&] { EXPECT_EQ(CZyPOSIXDevice::NO_OPEN, mDevice->readReply(note.id, "x", 1)); });
}

TEST_F(POSIXDevice, SignalToABlockedReaderRaisesUnblockAndTheClientGetsEINTR)
{
    createDevice();
    auto p = client();
    SZyRequestID const id = startRead(*p, 8);
    // A signal that lands after the client's message went out but before it
    // waits for the answer is not seen by the platform's send: signal again
    // until the unblock arrives.
    SDevNote note{};
    bool unblocked = false;
    // At most 20 signals with 500 ms of waiting after each, so about 10 seconds before the test
    // gives up.
    for (int attempt = 0; attempt < 20 && !unblocked; ++attempt)
    {
        ASSERT_TRUE(p->kill(SIGUSR1));
        unblocked = mHandler.waitFor("unblock", 1, &note, 500);
    }
    ASSERT_TRUE(unblocked);
    // The unblock must name the very request that was read, by receive id and by serial.
    EXPECT_EQ(id.receiveId, note.id.receiveId);
    EXPECT_EQ(id.serial, note.id.serial);
    // The test never replied; the device itself ended the request with EINTR, so the late reply
    // below finds none.
    EXPECT_EQ("read -1 " + std::to_string(EINTR) + " ", answer(*p));
    EXPECT_EQ(CZyPOSIXDevice::NO_REQUEST, mDevice->readReply(id, "x", 1)) << "the device answered it";
}

TEST_F(POSIXDevice, ASecondUnblockPulseRaisesNothing)
{
    createDevice();
    auto p = client();
    SZyRequestID const id = startRead(*p, 8);
    // A connection from this process to the device's own channel, over which the test can send the
    // pulses the kernel would send.
    int const coid = plat_connect_attach(PLAT_ND_LOCAL_NODE, getpid(), mDevice->getInterface().getChannel(),
                                         PLAT_NTO_SIDE_CHANNEL, 0);
    ASSERT_GE(coid, 0);
    int priority = 10;
    plat_thread_get_priority(0, &priority);
    {
        // Both pulses reach the server while the request is still open.
        CThreadHold hold(mOwner);
        // The pulse value is the receive id, which tells the server which blocked client is meant.
        // Sent twice, it must lead to one unblock event only.
        ASSERT_EQ(0, plat_msg_send_pulse(coid, priority, PLAT_PULSE_CODE_UNBLOCK, id.receiveId));
        ASSERT_EQ(0, plat_msg_send_pulse(coid, priority, PLAT_PULSE_CODE_UNBLOCK, id.receiveId));
        // An open behind them: once it is answered, both were handled.
        int const fd = plat_open(kDevPath, O_RDONLY);
        ASSERT_GE(fd, 0);
        plat_close(fd);
    }
    // This is the close of the test's own descriptor. Its event lies behind those of both pulses
    // in the owner's queue, so the count of unblocks is final once it is seen.
    ASSERT_TRUE(mHandler.waitFor("close", 1));
    EXPECT_EQ(1, mHandler.countOf("unblock"));
    EXPECT_EQ("read -1 " + std::to_string(EINTR) + " ", answer(*p));
    plat_connect_detach(coid);
}

TEST_F(POSIXDevice, DevctlsReachTheHandlerUnlessTheLibraryAnswersThem)
{
    createDevice();
    auto p = client();
    char hex[32];

    // No direction bits: both sizes 0 whatever the client passes.
    unsigned const none = static_cast<unsigned>(PLAT_DION(PLAT_DCMD_MISC, 7));
    std::snprintf(hex, sizeof hex, "%x", none);
    p->writeLine(std::string("devctl ") + hex + " 8 abcdefgh");
    SDevNote note{};
    ASSERT_TRUE(mHandler.waitFor("devctl", 1, &note));
    EXPECT_EQ(0u, note.a);
    EXPECT_EQ(0u, note.b);
    EXPECT_EQ(none, note.c);
    // No data is returned, only the value 42, so the client's buffer comes back unchanged.
    EXPECT_EQ(0, mDevice->devCtlReply(note.id, nullptr, 0, 42));
    EXPECT_EQ("devctl 0 42 abcdefgh", answer(*p));

    // Both directions: the client's bytes read, the answer put together
    // from a partial write and the completing reply.
    unsigned const both = static_cast<unsigned>(PLAT_DIO_(PLAT_DEVDIR_TOFROM, PLAT_DCMD_MISC, 8, 8));
    std::snprintf(hex, sizeof hex, "%x", both);
    p->writeLine(std::string("devctl ") + hex + " 8 abcdefgh");
    ASSERT_TRUE(mHandler.waitFor("devctl", 2, &note));
    EXPECT_EQ(8u, note.a);
    EXPECT_EQ(8u, note.b);
    char in[16] = {0};
    // Reads go on where the last one stopped: 3 bytes first, then 5 of the 10 asked for, since the
    // client sent only 8. The zeroed buffer ends the string.
    EXPECT_EQ(3, mDevice->readFromClient(note.id, in, 3));
    EXPECT_EQ(5, mDevice->readFromClient(note.id, in + 3, 10));
    EXPECT_STREQ("abcdefgh", in);
    EXPECT_EQ(2, mDevice->writeToClient(note.id, "XY", 2));
    // The result counts both parts, 2 + 2. They cover the first four bytes of the client's buffer,
    // and "efgh" remains from what it sent.
    EXPECT_EQ(4, mDevice->devCtlReply(note.id, "ZW", 2, 5));
    EXPECT_EQ("devctl 0 5 XYZWefgh", answer(*p));

    // Answered by the library: the handler never sees it.
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(PLAT_DCMD_ALL_GETFLAGS));
    p->writeLine(std::string("devctl ") + hex + " 4");
    std::string line = answer(*p);
    // Only the start is compared, because the flags that follow are not the subject here.
    EXPECT_TRUE(deviceLineStarts(line, "devctl 0 0 ")) << line;
    // Still the two commands from above.
    EXPECT_EQ(2, mHandler.countOf("devctl"));

    // An error answer.
    p->writeLine("devctl 509 0");
    ASSERT_TRUE(mHandler.waitFor("devctl", 3, &note));
    // This form takes an error number instead of data; the client sees it as the result of its
    // devctl.
    EXPECT_EQ(0, mDevice->devCtlReply(note.id, EPERM));
    line = answer(*p);
    EXPECT_TRUE(deviceLineStarts(line, "devctl " + std::to_string(EPERM) + " ")) << line;
}

TEST_F(POSIXDevice, TheDefaultHandlerAnswersENOSYSAndFiresNotificationsAtOnce)
{
    // Set before the device is created, since the hooks read it without a lock.
    mHandler.defaults = true;
    createDevice();
    auto p = client();
    p->writeLine("notify out");
    // Arming reports no condition as already met; the notification then arrives as a separate
    // line, without the test doing anything.
    EXPECT_TRUE(p->expect("armed 0"));
    EXPECT_EQ("notified", answer(*p));
    SDevNote note{};
    ASSERT_TRUE(mHandler.waitFor("ionotify", 1, &note));
    EXPECT_EQ(static_cast<std::uint32_t>(ZyPOSIXDevice::SZyIONotifyRequestInfo::OUTPUT), note.a);

    std::string const enosys = std::to_string(ENOSYS);
    p->writeLine("read 4");
    // The base class answers from inside the hook, so no reply is sent from the test in any of
    // these three cases.
    EXPECT_EQ("read -1 " + enosys + " ", answer(*p));
    p->writeLine("write abc");
    EXPECT_EQ("write -1 " + enosys, answer(*p));
    p->writeLine("devctl 509 0");
    std::string const line = answer(*p);
    EXPECT_TRUE(deviceLineStarts(line, "devctl " + enosys + " ")) << line;
}

TEST_F(POSIXDevice, WriteRepliesCompleteWithWhatWasTaken)
{
    createDevice();
    auto p = client();
    SDevNote note = send(*p, "write hello world", "write");
    EXPECT_EQ(11u, note.a);
    char buffer[32] = {0};
    // Takes 5 of the 11 bytes. A reply without a buffer then completes the write with this count,
    // and the client learns that only a part was taken.
    EXPECT_EQ(5, mDevice->readFromClient(note.id, buffer, 5));
    EXPECT_STREQ("hello", buffer);
    EXPECT_EQ(5, mDevice->writeReply(note.id)) << "the bytes read so far";
    EXPECT_EQ("write 5 0", answer(*p));

    note = send(*p, "write abcdef", "write", 2);
    std::memset(buffer, 0, sizeof buffer);
    // With a buffer, the reply fetches the data and completes the request in one call. It offers
    // room for 32 bytes and gets the 6 that were sent.
    EXPECT_EQ(6, mDevice->writeReply(note.id, buffer, sizeof buffer));
    EXPECT_STREQ("abcdef", buffer);
    EXPECT_EQ("write 6 0", answer(*p));
}

// A completed read marks the access (and change) time, a completed write
// the modification time: in every second a reply completes in, also after
// an earlier reply of the same kind.
TEST_F(POSIXDevice, RepliesMarkTheAttributeTimesOfTheSecondTheyCompleteIn)
{
    createDevice();
    auto p = client();
    // A reference to the device's live attributes, so each use below sees the current times, while
    // opened is a copy.
    plat_iofunc_attr_t const& attr = mDevice->getInterface().getAttribute();
    std::time_t const opened = attr.atime;
    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        // Into a second after the times last set.
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The times count whole seconds. Only when the clock has passed every time set so far can
        // a new mark be told from an old one; in round 2 this includes the marks of round 1. The
        // limit of 5 seconds keeps a wrong time from hanging the test.
        while (std::time(nullptr) <= std::max(opened, std::max(attr.atime, attr.mtime)) &&
               std::chrono::steady_clock::now() < until)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::time_t const before = std::time(nullptr);
        ASSERT_GT(before, attr.atime);

        EXPECT_EQ(2, mDevice->readReply(startRead(*p, 2, round), "ab", 2));
        EXPECT_EQ("read 2 0 ab", answer(*p));
        std::time_t const after = std::time(nullptr);
        // The second may change during the reply, so the mark is checked against the range from
        // before to after rather than one value.
        EXPECT_GE(attr.atime, before);
        EXPECT_LE(attr.atime, after);
        EXPECT_EQ(attr.ctime, attr.atime);
        EXPECT_LT(attr.mtime, before) << "a read leaves the modification time";

        // Reads and writes are counted separately by the handler, so round is the right number for
        // both.
        SDevNote const note = send(*p, "write xy", "write", round);
        char buffer[8] = {0};
        EXPECT_EQ(2, mDevice->writeReply(note.id, buffer, sizeof buffer));
        EXPECT_EQ("write 2 0", answer(*p));
        EXPECT_GE(attr.mtime, before);
        EXPECT_LE(attr.mtime, std::time(nullptr));
    }
}

// Replaces the device's read from the client and fails with a definite errno, which has to reach
// both the component and the client.
long readFailsWithEFAULT(int, void*, std::size_t, std::size_t)
{
    errno = EFAULT;
    return -1;
}

// Fails while errno is 0. The device must not pass on 0, which would look like success, and
// reports EIO instead.
long readFailsWithoutError(int, void*, std::size_t, std::size_t)
{
    errno = 0;
    return -1;
}

TEST_F(POSIXDevice, AWriteClaimingMoreThanItSentIsTakenAtItsRealSize)
{
    createDevice();
    auto p = client();
    // The client's message claims 1000 bytes but carries 4. The handler is told 4, and although
    // the buffer below has room for all 1000, no more than the real bytes are read.
    SDevNote const note = send(*p, "rawwrite 1000 abcd", "write");
    EXPECT_EQ(4u, note.a);
    char buffer[1000] = {0};
    EXPECT_EQ(4, mDevice->writeReply(note.id, buffer, sizeof buffer));
    EXPECT_STREQ("abcd", buffer);
    EXPECT_EQ("rawwrite 4 0", answer(*p));
}

TEST_F(POSIXDevice, AWriteReplyWhoseReadFailsGivesTheClientAnError)
{
    createDevice();
    auto p = client();
    struct
    {
        CZyPOSIXDevice::tClientRead read;
        int error;
    } const cases[] = {{&readFailsWithEFAULT, EFAULT}, {&readFailsWithoutError, EIO}};
    int nth = 0;
    for (auto const& c : cases)
    {
        // The request has to arrive before the read function is exchanged, so that only the read
        // made by writeReply fails.
        SDevNote const note = send(*p, "write data", "write", ++nth);
        CZyPOSIXDevice::tClientRead const previous = CZyPOSIXDevice::setClientReadForTest(c.read);
        char buffer[8];
        int const result = mDevice->writeReply(note.id, buffer, sizeof buffer);
        // Saved at once, before the calls that follow can change the last error.
        int const error = ZyOperatingSystem::getLastError();
        // The exchanged function is static and would affect other devices and tests; it is put
        // back before any check.
        CZyPOSIXDevice::setClientReadForTest(previous);
        EXPECT_EQ(CZyPOSIXDevice::KERNEL_FAILED, result);
        EXPECT_EQ(c.error, error);
        EXPECT_EQ("write -1 " + std::to_string(c.error), answer(*p));
        // A failed read still ends the request: the client has its error and a further reply finds
        // nothing.
        EXPECT_EQ(CZyPOSIXDevice::NO_REQUEST, mDevice->writeReply(note.id));
    }
}

TEST_F(POSIXDevice, AClientWaitingWhenTheDeviceEndsIsReleasedWithAnError)
{
    createDevice();
    auto p = client();
    startRead(*p, 8);
    // Destroyed in the owner thread while the read is open. Nobody replies, so the client can only
    // be released by the end of the device.
    runIn(mOwner, [this] { mDevice.reset(); });
    std::string const line = answer(*p);
    // The error number is left open; only the failure is required.
    EXPECT_TRUE(deviceLineStarts(line, "read -1 ")) << line;
    EXPECT_EQ(0, mHandler.countOf("close")) << "no event after the end";
}

TEST_F(POSIXDevice, DevicesOfOneThreadSeeOnlyTheirOwnEvents)
{
    createDevice();
    CRecordingHandler other;
    // Both devices live in the same owner thread but have different server threads, so their
    // events share one queue and must be told apart by device.
    runIn(mOwner, [&] { mSecond.reset(new CZyPOSIXDevice("/dev/fwtest-other", 0600, other, "DevServer2")); });
    ASSERT_TRUE(mSecond->isReady());
    EXPECT_NE(mDevice->getDeviceId(), mSecond->getDeviceId());

    auto p = client();
    auto q = world().spawn("local", {"fw_runtime_devclient"});
    ASSERT_TRUE(q->expect("ready"));
    q->writeLine("open /dev/fwtest-other r");
    ASSERT_TRUE(q->expect("open ok"));
    q->writeLine("read 2");
    SDevNote note{};
    ASSERT_TRUE(other.waitFor("read", 1, &note));
    EXPECT_EQ(2, mSecond->readReply(note.id, "ok", 2));
    EXPECT_EQ("read 2 0 ok", answer(*q));
    // The second client's open and read must not show up at the first handler, which saw just its
    // own client's open.
    EXPECT_EQ(1, mHandler.countOf("open"));
    EXPECT_EQ(0, mHandler.countOf("read"));
    EXPECT_EQ(1, other.countOf("open"));
    // The device refers to other, which is local to this test, so it must end before the test body
    // does.
    runIn(mOwner, [&] { mSecond.reset(); });
}

// More requests in flight than the device keeps spare event blocks, twice
// over: each must keep its own event and reach its own client.
TEST_F(POSIXDevice, ManyReadsInFlightAreEachAnsweredToTheirOwnClient)
{
    constexpr unsigned kClients = 12;
    createDevice();
    std::vector<std::unique_ptr<plat::test::Process>> clients;
    for (unsigned i = 0; i < kClients; ++i)
    {
        clients.push_back(client("r"));
    }
    for (int round = 0; round < 2; ++round)
    {
        std::vector<SZyRequestID> ids(kClients);
        for (unsigned i = 0; i < kClients; ++i)
        {
            // Each client asks for a different size, i + 1, which later tells whose request a note
            // belongs to.
            clients[i]->writeLine("read " + std::to_string(i + 1));
        }
        for (unsigned k = 1; k <= kClients; ++k)
        {
            SDevNote note{};
            // The requests may arrive in any order. The count runs on across the rounds, so with
            // 12 clients round 1 waits for the notes 13 to 24.
            ASSERT_TRUE(mHandler.waitFor("read", round * kClients + k, &note));
            // Checked before the size is used as an index.
            ASSERT_TRUE(note.a >= 1 && note.a <= kClients) << note.a;
            ids[note.a - 1] = note.id;
        }
        for (unsigned i = 0; i < kClients; ++i)
        {
            // Length and letter both depend on the client: number 2 gets "ccc". An answer that
            // reaches the wrong client differs in both.
            std::string const bytes(i + 1, static_cast<char>('a' + i));
            EXPECT_EQ(static_cast<int>(i + 1), mDevice->readReply(ids[i], bytes.data(), i + 1));
        }
        for (unsigned i = 0; i < kClients; ++i)
        {
            EXPECT_EQ("read " + std::to_string(i + 1) + " 0 " + std::string(i + 1, static_cast<char>('a' + i)),
                      answer(*clients[i]));
        }
    }
}

TEST_F(POSIXDevice, ABusyPathIsTriedTwentyTimesTenMillisecondsApart)
{
    createDevice();
    // The attempts are counted by their log lines, so the level must let these through.
    ASSERT_TRUE(fwtest::setTraceLevel("sys_orvex_comm_posixdevice_CZyPosixInterface", "general", ZyTraceLevel::ERROR));
    CRecordingHandler other;
    auto const start = std::chrono::steady_clock::now();
    // The first device still holds the path, so every attempt fails. The constructor does the
    // waiting itself, inside the owner thread.
    runIn(mOwner, [&] { mSecond.reset(new CZyPOSIXDevice(kDevPath, 0666, other, "DevServer2")); });
    auto const took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(mSecond->isReady());
    // Twenty attempts have 19 pauses between them, hence at least 190 ms.
    EXPECT_GE(took, std::chrono::milliseconds(19 * 10));
    std::string const path(kDevPath);
    EXPECT_TRUE(fwtest::waitUntil(
        [&] { return fwtest::countSlog(world(), "Attaching the path '" + path + "' failed: errno=") == 1; }));
    // The first 19 failures each write this line; the twentieth writes the final message counted
    // above instead.
    EXPECT_EQ(19, fwtest::countSlog(world(), "Attaching the path '" + path + "' failed due to EBUSY"));

    // Other errors are not tried again.
    runIn(mOwner, [&] { mSecond.reset(new CZyPOSIXDevice("/dev/../bad", 0666, other, "DevServer2")); });
    EXPECT_FALSE(mSecond->isReady());
    EXPECT_TRUE(fwtest::waitUntil(
        [&] { return fwtest::countSlog(world(), "Attaching the path '/dev/../bad' failed: errno=22") == 1; }));
    // Unchanged from before: the bad path went straight to its final message.
    EXPECT_EQ(19, fwtest::countSlog(world(), "failed due to EBUSY"));
}

// ---- the request table ----

struct STableRow
{
    std::uint32_t key;
    std::uint32_t value;
};

// A heap whose next allocations can be made to fail.
struct SFlakyHeap
{
    // The number of allocations that will fail next. It is static, since the table knows the heap
    // only as a type, and therefore carries over between tests unless it is used up or set back.
    static int failures;
    static void* allocate(std::size_t bytes)
    {
        if (failures > 0)
        {
            --failures;
            return nullptr;
        }
        return ::operator new(bytes);
    }
    static void release(void* block) { ::operator delete(block); }
};
int SFlakyHeap::failures = 0;

// Strictly before: lowerBound with it gives the first row whose key is not less than the one
// looked for.
bool tableKeyBefore(STableRow const& row, std::uint32_t key)
{
    return row.key < key;
}

TEST(POSIXDeviceTable, GrowsByDoublingAndShrinksByHalving)
{
    ZyPOSIXDevice::TZyTable<STableRow> table;
    std::vector<std::uint32_t> capacities;
    for (std::uint32_t k = 0; k < 9; ++k)
    {
        // Descending keys, each at its sorted place (the front).
        std::uint32_t const key = 100 - k;
        // The keys run from 100 down to 92, so every insert goes to index 0 and has to move all
        // rows already there.
        ASSERT_TRUE(table.insert(table.lowerBound(key, &tableKeyBefore), STableRow{key, k}));
        capacities.push_back(table.capacity());
    }
    // The first insert makes room for 4; the fifth and the ninth find the table full and double
    // it.
    EXPECT_EQ((std::vector<std::uint32_t>{4, 4, 4, 4, 8, 8, 8, 8, 16}), capacities);
    for (std::uint32_t i = 0; i < table.size(); ++i)
    {
        EXPECT_EQ(92 + i, table[i].key);
    }
    capacities.clear();
    while (table.size() > 0)
    {
        // Taken from the middle, so the rows behind have to close the gap.
        table.remove(table.size() / 2);
        capacities.push_back(table.capacity());
    }
    // Halved whenever the capacity exceeds twice the count.
    EXPECT_EQ((std::vector<std::uint32_t>{16, 8, 8, 8, 8, 4, 4, 2, 1}), capacities);

    // An index beyond the count appends; set there inserts.
    ASSERT_TRUE(table.insert(50, STableRow{1, 1}));
    // With one row, index 7 lies beyond the count and appends; index 0 in the next call exists and
    // is overwritten, which leaves two rows.
    ASSERT_TRUE(table.set(7, STableRow{2, 2}));
    ASSERT_TRUE(table.set(0, STableRow{0, 0}));
    ASSERT_EQ(2u, table.size());
    EXPECT_EQ(0u, table[0].key);
    EXPECT_EQ(2u, table[1].key);
}

TEST(POSIXDeviceTable, FallsBackToOneMoreRowAndFailsWhenNothingCanBeHad)
{
    ZyPOSIXDevice::TZyTable<STableRow, SFlakyHeap> table;
    // One failure hits only the first, larger request; the smaller one that follows succeeds.
    SFlakyHeap::failures = 1;
    ASSERT_TRUE(table.insert(0, STableRow{1, 1}));
    EXPECT_EQ(1u, table.capacity()) << "room for 4 failed, room for 1 taken";
    ASSERT_TRUE(table.insert(1, STableRow{2, 2}));
    ASSERT_TRUE(table.insert(2, STableRow{3, 3}));
    EXPECT_EQ(4u, table.capacity());
    ASSERT_TRUE(table.insert(3, STableRow{4, 4}));
    // The table is full with 4 rows: room for 8 is refused, room for 5 is had.
    SFlakyHeap::failures = 1;
    ASSERT_TRUE(table.insert(4, STableRow{5, 5}));
    EXPECT_EQ(5u, table.capacity()) << "twice failed, count + 1 taken";
    // Now both the doubled size and the single extra row are refused. The insert reports false and
    // must leave the five rows as they were.
    SFlakyHeap::failures = 2;
    EXPECT_FALSE(table.insert(0, STableRow{0, 0}));
    ASSERT_EQ(5u, table.size());
    for (std::uint32_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(i + 1, table[i].key);
    }
    // A failed shrink keeps the block and the rows.
    table.remove(0);
    // Three rows are left, and 5 is not more than twice 3, so no shrink is tried yet.
    table.remove(0);
    EXPECT_EQ(5u, table.capacity());
    // With two rows left, 5 exceeds 4 and a smaller block is asked for. Its refusal is no error:
    // the removal still takes place in the old block.
    SFlakyHeap::failures = 1;
    table.remove(0);
    EXPECT_EQ(5u, table.capacity());
    ASSERT_EQ(2u, table.size());
    EXPECT_EQ(4u, table[0].key);
    EXPECT_EQ(5u, table[1].key);
    // Lets the next shrink succeed and leaves no pending failure behind for other users of the
    // heap.
    SFlakyHeap::failures = 0;
    table.remove(0);
    // One row is left, 5 exceeds 2, and half of 5 is rounded down to 2.
    EXPECT_EQ(2u, table.capacity()) << "halved once it can be";
}
} // namespace
