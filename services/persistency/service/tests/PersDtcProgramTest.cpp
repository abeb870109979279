// The Persistency program's diagnostic reports reaching errmem-standin, the
// error memory of the test world: checksum failures of real files, the error
// memory's test requests and the batching of the reports.
#include "PersProgramKit.hpp"

#include <persistency/PersistencyDTC.hpp>

#include <fstream>

namespace
{
using persprog::CLines;
using plat::test::Process;

// The report lines of errmem-standin: id/result/version/environment/name.
std::string const kCrcFailed = "4431002/1/1.1/4042010001/";
std::string const kCrcInactive = "4431002/2/1.1//";
std::string const kIoInactive = "4431001/2/1.1//";

class PersDtcProgram : public persprog::PersProgramBase
{
protected:
    void SetUp() override
    {
        persprog::PersProgramBase::SetUp();
        svcMkdirs(base + "/persistence/normal");
    }

    std::unique_ptr<CLines> errorMemory()
    {
        std::unique_ptr<CLines> e(new CLines(mWorld.spawn("local", {"errmem-standin"})));
        if (!e->see("ready") || !e->say("start"))
            return nullptr;
        return e;
    }

    // A file of the client whose checksum does not match its content.
    void corrupt(std::string const& application)
    {
        std::string file = svcFile(1, "broken");
        file[1] = static_cast<char>(file[1] ^ 0x5A);
        std::ofstream(base + "/persistence/normal/pers_" + application + "If", std::ios::binary) << file;
    }

    // The words of a "list" line after its count, without the names.
    static std::vector<std::string> reports(std::string const& line, std::string const& name)
    {
        std::vector<std::string> out;
        std::size_t at = line.find(' ', 5);
        while (at != std::string::npos)
        {
            std::size_t const next = line.find(' ', at + 1);
            std::string word = line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
            if (word.size() >= name.size() && word.compare(word.size() - name.size(), name.size(), name) == 0)
                word.resize(word.size() - name.size());
            out.push_back(word);
            at = next;
        }
        return out;
    }

    std::string name;
};

TEST_F(PersDtcProgram, ReportsReachTheErrorMemoryOnChangeOnRequestAndInBatches)
{
    std::unique_ptr<CLines> em = errorMemory();
    ASSERT_TRUE(em != nullptr);
    corrupt("A");
    corrupt("B");
    std::unique_ptr<Process> pers = persistency({"--persstate=F"});
    // On connection the two INACTIVE reports leave at once, in one list.
    std::string line;
    ASSERT_TRUE(em->seePrefix("list ", &line));
    name = line.substr(line.rfind('/') + 1);
    EXPECT_EQ((std::vector<std::string>{kCrcInactive, kIoInactive}), reports(line, name)) << line;
    ASSERT_TRUE(em->see("asker connected"));

    // The first checksum failure changes the result; the second does not.
    std::unique_ptr<CLines> c = client();
    ASSERT_TRUE(c != nullptr);
    ASSERT_TRUE(c->say("login 1 A If"));
    ASSERT_TRUE(em->see("one " + kCrcFailed + name));
    ASSERT_TRUE(c->seePrefix("data 1 ", nullptr));
    ASSERT_TRUE(c->say("login 2 B If"));
    ASSERT_TRUE(c->seePrefix("data 2 ", nullptr));
    EXPECT_TRUE(logged(*pers, "PersSrvDBG: CPersistencyDTC::PERS_CRC_ERR_TEST_FAILED", 1));

    // Known ids in order, 7 skipped; the reports of one request leave together.
    ASSERT_TRUE(em->say("doTest 4431002 7 4431001"));
    ASSERT_TRUE(em->seePrefix("list ", &line));
    EXPECT_EQ((std::vector<std::string>{kCrcFailed, "4431001/0/1.1//"}), reports(line, name)) << line;

    // Twenty reports leave at once in one list, the 21st after its batch time.
    std::string ids;
    for (int i = 0; i < 21; ++i)
        ids += i % 2 == 0 ? " 4431001" : " 4431002";
    ASSERT_TRUE(em->say("doTest" + ids));
    ASSERT_TRUE(em->seePrefix("list ", &line));
    EXPECT_EQ(0u, line.find("list 20 ")) << line;
    ASSERT_TRUE(em->seePrefix("one ", &line));
    EXPECT_EQ("one 4431001/0/1.1//" + name, line);
    // Nothing else came: the second checksum failure made no report.
    ASSERT_TRUE(em->say("sync"));
    ASSERT_TRUE(em->see("synced"));
    for (std::string const& l : em->pending)
        EXPECT_TRUE(l.compare(0, 4, "one ") != 0 && l.compare(0, 5, "list ") != 0) << l;
    EXPECT_TRUE(endsOnTerminate(*pers));
}

TEST_F(PersDtcProgram, ReportsMadeWhileTheErrorMemoryIsAwayLeaveAheadOfTheConnectReports)
{
    corrupt("A");
    std::unique_ptr<Process> pers = persistency({"--persstate=F"});
    std::unique_ptr<CLines> c = client();
    ASSERT_TRUE(c != nullptr);
    ASSERT_TRUE(c->say("login 1 A If"));
    ASSERT_TRUE(c->seePrefix("data 1 ", nullptr));
    ASSERT_TRUE(logged(*pers, "PersSrvDBG: CPersistencyDTC::PERS_CRC_ERR_TEST_FAILED"));

    std::unique_ptr<CLines> em = errorMemory();
    ASSERT_TRUE(em != nullptr);
    std::string line;
    ASSERT_TRUE(em->seePrefix("list ", &line));
    name = line.substr(line.rfind('/') + 1);
    // The reporter carries the name of the component that created it.
    EXPECT_EQ("Persistency", name);
    EXPECT_EQ((std::vector<std::string>{kCrcFailed, kCrcInactive, kIoInactive}), reports(line, name)) << line;
    EXPECT_TRUE(endsOnTerminate(*pers));
}

TEST(PersDtcCodes, EachErrorCodeStandsForOneTestAndResult)
{
    struct SRow
    {
        std::uint32_t code;
        int test;
        std::uint32_t result;
    };
    int const crc = CPersistencyDTC::CHECKSUM_TEST, io = CPersistencyDTC::IO_TEST;
    // Unknown codes count as a passed checksum test.
    SRow const rows[] = {{0, crc, 0}, {1, crc, 0}, {2, crc, 1}, {3, crc, 2},          {4, io, 0},
                         {5, io, 1},  {6, io, 2},  {7, crc, 0}, {0xFFFFFFFFu, crc, 0}};
    for (SRow const& row : rows)
    {
        int test = -1;
        std::uint32_t result = 99;
        CPersistencyDTC::mapCode(row.code, test, result);
        EXPECT_EQ(row.test, test) << row.code;
        EXPECT_EQ(row.result, result) << row.code;
    }
}
} // namespace
