// The settings page's access object: creation once under the creation
// semaphore, its layout and locks, the log line, and what processes that die
// holding the lock or the semaphore leave behind (real helper processes).
#include <cfgpage/SysetShAccObj.h>

#include <plat/shm.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using plat::test::Process;
using plat::test::World;

namespace
{

const char kLock[] = "/sysetpage-lock";

struct AccObjTest : ::testing::Test
{
    World world;

    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
    }

    std::string shmPath(const std::string& name) const { return world.nodeDir("local") + "/shm" + name; }

    std::unique_ptr<Process> helper(const std::vector<std::string>& steps)
    {
        std::vector<std::string> argv{World::binary("cfgpage_accobj")};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return world.spawn("local", argv);
    }

    size_t countLog(const std::string& text) const
    {
        auto recs = world.slog("local");
        return static_cast<size_t>(std::count_if(recs.begin(), recs.end(),
                                                 [&](const plat::test::SlogRecord& r)
                                                 { return r.text.find(text) != std::string::npos; }));
    }

    SysetShAccObj* attach()
    {
        SysetShAccObj* obj = nullptr;
        EXPECT_EQ(0, SysetShAccObj_attach(kLock, &obj));
        return obj;
    }
};

double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

TEST_F(AccObjTest, FirstAttachCreatesTheObjectLaterOnesMapIt)
{
    const uint32_t before = static_cast<uint32_t>(time(nullptr));
    SysetShAccObj* a = attach();
    ASSERT_NE(nullptr, a);
    struct stat st;
    ASSERT_EQ(0, ::stat(shmPath(kLock).c_str(), &st));
    EXPECT_EQ(56, st.st_size);
    EXPECT_EQ(0660u, st.st_mode & 0777u);
    ASSERT_EQ(0, ::stat(shmPath("/sysetpage-create-lock").c_str(), &st));
    EXPECT_EQ(0660u, st.st_mode & 0777u);
    EXPECT_EQ(0u, a->changeId);
    EXPECT_GE(a->timeStamp, before);
    EXPECT_LE(a->timeStamp, static_cast<uint32_t>(time(nullptr)));

    a->changeId = 41;
    SysetShAccObj* b = attach();
    ASSERT_NE(nullptr, b);
    EXPECT_NE(a, b);
    EXPECT_EQ(41u, b->changeId) << "a later attach keeps the object as it is";
    EXPECT_EQ(1u, countLog("shared access object '/sysetpage-lock' created"));

    SysetShAccObj* none = reinterpret_cast<SysetShAccObj*>(1);
    EXPECT_EQ(-1, SysetShAccObj_attach("", &none));
    EXPECT_EQ(-1, SysetShAccObj_attach(nullptr, &none));
    EXPECT_EQ(-1, SysetShAccObj_attach("no-slash", &none));
    EXPECT_EQ(reinterpret_cast<SysetShAccObj*>(1), none);
}

TEST_F(AccObjTest, LocksShareReadAndExcludeOnWrite)
{
    SysetShAccObj* obj = attach();
    ASSERT_NE(nullptr, obj);
    EXPECT_EQ(0, SysetShAccObj_timedLockROnly(obj, -1));
    EXPECT_EQ(0, SysetShAccObj_timedLockROnly(obj, 1));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ETIMEDOUT, SysetShAccObj_timedLockWrite(obj, 0));
    EXPECT_LT(secondsSince(t0), 1.5);
    EXPECT_EQ(0, SysetShAccObj_unlock(obj));
    EXPECT_EQ(0, SysetShAccObj_unlock(obj));
    EXPECT_EQ(0, SysetShAccObj_timedLockWrite(obj, 1));
    EXPECT_EQ(ETIMEDOUT, SysetShAccObj_timedLockROnly(obj, 0));
    EXPECT_EQ(0, SysetShAccObj_unlock(obj));
    EXPECT_EQ(EPERM, SysetShAccObj_unlock(obj));
    EXPECT_EQ(1u, countLog("F=SysetShAccObj_unlock()] ERROR: pthread_rwlock_unlock(): failed with <1|"));

    obj->timeStamp = 0;
    SysetShAccObj_setCurrentTime(obj);
    EXPECT_NE(0u, obj->timeStamp);
}

TEST_F(AccObjTest, LogLinesCarryTheirPrefixAndKeepErrno)
{
    errno = EAGAIN;
    SysetPage_log(SYSETPAGE_LOG_WARNING, "SysetPageUpd_write", "value %d", 7);
    EXPECT_EQ(EAGAIN, errno);
    SysetPage_log(SYSETPAGE_LOG_ERROR, "f", "x");
    SysetPage_log(SYSETPAGE_LOG_INFO, "f", "y");
    auto recs = world.slog("local");
    ASSERT_EQ(3u, recs.size());
    EXPECT_EQ("[SysetPage V=1.3,D=0,PID=" + std::to_string(getpid()) + ",TID=" + std::to_string(recs[0].tid) +
                  ",F=SysetPageUpd_write()] WARNING: value 7",
              recs[0].text);
    EXPECT_EQ(0x100002, recs[0].code);
    EXPECT_EQ(3, recs[0].severity);
    EXPECT_EQ(2, recs[1].severity);
    EXPECT_EQ(3, recs[2].severity);
    EXPECT_NE(std::string::npos, recs[2].text.find("] INFO: y"));
}

TEST_F(AccObjTest, AShortObjectIsExtendedAndAMissingOneCreatedOnce)
{
    // a creator that died between creation and sizing left 0 bytes
    const int fd = plat_shm_open(kLock, O_RDWR | O_CREAT | O_EXCL, 0660);
    ASSERT_NE(-1, fd);
    ::close(fd);
    SysetShAccObj* obj = attach();
    ASSERT_NE(nullptr, obj);
    struct stat st;
    ASSERT_EQ(0, ::stat(shmPath(kLock).c_str(), &st));
    EXPECT_EQ(56, st.st_size);
    EXPECT_EQ(0u, obj->changeId);
    EXPECT_EQ(0, SysetShAccObj_timedLockWrite(obj, 1)) << "zero bytes are an unlocked lock";
    EXPECT_EQ(0, SysetShAccObj_unlock(obj));
    EXPECT_EQ(0u, countLog("created"));
}

TEST_F(AccObjTest, EightProcessesAttachingAtOnceCreateTheObjectOnce)
{
    std::vector<std::unique_ptr<Process>> procs;
    for (int i = 0; i < 8; ++i)
        procs.push_back(helper({"wait", "attach:/sysetpage-lock", "wrlock", "inc", "unlock"}));
    for (auto& p : procs)
        ASSERT_TRUE(p->writeLine("go"));
    std::vector<int> ids;
    for (auto& p : procs)
    {
        std::string line;
        ASSERT_TRUE(p->expect("attach ", &line));
        EXPECT_EQ("attach 0", line);
        ASSERT_TRUE(p->expect("changeid ", &line));
        ids.push_back(std::stoi(line.substr(9)));
        ASSERT_TRUE(p->expect("unlock 0"));
        EXPECT_EQ(0, p->wait());
    }
    // every increment survived: nobody initialised the object again
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}), ids);
    EXPECT_EQ(1u, countLog("shared access object '/sysetpage-lock' created"));
    SysetShAccObj* obj = attach();
    ASSERT_NE(nullptr, obj);
    EXPECT_EQ(8u, obj->changeId);
}

TEST_F(AccObjTest, AKilledWriterLetsTheNextLockerInWithOwnerDead)
{
    SysetShAccObj* obj = attach();
    ASSERT_NE(nullptr, obj);
    auto p = helper({"attach:/sysetpage-lock", "wrlock", "hold"});
    ASSERT_TRUE(p->expect("lock 0"));
    EXPECT_EQ(ETIMEDOUT, SysetShAccObj_timedLockROnly(obj, 0));
    ASSERT_TRUE(p->kill(SIGKILL));
    ASSERT_NE(-1, p->wait());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(EOWNERDEAD, SysetShAccObj_timedLockROnly(obj, 5));
    EXPECT_LT(secondsSince(t0), 1.0);
    EXPECT_EQ(0, SysetShAccObj_unlock(obj));
    // suspect for every reader until a writer has taken the lock
    EXPECT_EQ(EOWNERDEAD, SysetShAccObj_timedLockROnly(obj, 1));
    EXPECT_EQ(0, SysetShAccObj_unlock(obj));
    EXPECT_EQ(EOWNERDEAD, SysetShAccObj_timedLockWrite(obj, 1));
    EXPECT_EQ(0, SysetShAccObj_unlock(obj));
    EXPECT_EQ(0, SysetShAccObj_timedLockROnly(obj, 1));
    EXPECT_EQ(0, SysetShAccObj_unlock(obj));
    EXPECT_EQ(0, SysetShAccObj_timedLockWrite(obj, 1));
    EXPECT_EQ(0, SysetShAccObj_unlock(obj));
}

TEST_F(AccObjTest, AKilledReaderLetsTheWriterIn)
{
    SysetShAccObj* obj = attach();
    ASSERT_NE(nullptr, obj);
    auto p = helper({"attach:/sysetpage-lock", "rdlock", "hold"});
    ASSERT_TRUE(p->expect("lock 0"));
    EXPECT_EQ(ETIMEDOUT, SysetShAccObj_timedLockWrite(obj, 0));
    ASSERT_TRUE(p->kill(SIGKILL));
    ASSERT_NE(-1, p->wait());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, SysetShAccObj_timedLockWrite(obj, 5)) << "a dead reader is taken back silently";
    EXPECT_LT(secondsSince(t0), 1.0);
    EXPECT_EQ(0, SysetShAccObj_unlock(obj));
}

TEST_F(AccObjTest, ACreationLockLeftByADeadProcessIsTakenOverAtOnce)
{
    auto p = helper({"semhold", "hold"});
    ASSERT_TRUE(p->expect("semheld"));
    ASSERT_TRUE(p->kill(SIGKILL));
    ASSERT_NE(-1, p->wait());
    const auto t0 = std::chrono::steady_clock::now();
    SysetShAccObj* obj = attach();
    ASSERT_NE(nullptr, obj);
    EXPECT_LT(secondsSince(t0), 1.0) << "no timed wait stands in for the dead holder";
    EXPECT_EQ(1u,
              countLog("] WARNING: creation lock '/sysetpage-create-lock' left taken by a dead process, taken over"));
    // the semaphore is free again for the next process
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_NE(nullptr, attach());
    EXPECT_LT(secondsSince(t1), 1.0);
    EXPECT_EQ(1u, countLog("taken over"));
}

TEST_F(AccObjTest, TheRecoveryPostReleasesACreationLockLeftTaken)
{
    auto p = helper({"semhold", "hold"});
    ASSERT_TRUE(p->expect("semheld"));
    ASSERT_TRUE(p->kill(SIGKILL));
    ASSERT_NE(-1, p->wait());
    SysetShAccObj_unlockAccessToShObj();
    SysetShAccObj_unlockAccessToShObj(); // a free lock gets no second post
    sem_t* sem = plat_sem_open("/sysetpage-create-lock", 0);
    ASSERT_NE(SEM_FAILED, sem);
    int value = -1;
    ASSERT_EQ(0, sem_getvalue(sem, &value));
    EXPECT_EQ(1, value);
    plat_sem_close(sem);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_NE(nullptr, attach());
    EXPECT_LT(secondsSince(t0), 1.0);
    EXPECT_EQ(0u, countLog("not released within"));
}

TEST_F(AccObjTest, AProcessWithStdinClosedAttachesOnDescriptorZero)
{
    ASSERT_NE(nullptr, attach());
    auto p = helper({"closein", "openrw:/sysetpage-lock", "attach:/sysetpage-lock", "wrlock", "inc", "unlock"});
    ASSERT_TRUE(p->expect("fd 0"));
    ASSERT_TRUE(p->expect("attach 0"));
    ASSERT_TRUE(p->expect("changeid 1"));
    EXPECT_EQ(0, p->wait());
}
