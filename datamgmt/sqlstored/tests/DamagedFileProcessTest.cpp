// Database files damaged while sqlstored did not hold them: every request
// that reads them answers an error or a corruption result (73: restored from
// the backup, 74: emptied), never success with fewer or altered rows; where a
// backup exists, the rows come back from it.
#include "SqlstoredProcessKit.hpp"

#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using sqlproc::SAnswer;

namespace
{
enum EDamage
{
    eTruncatedToZero,
    eTruncatedToHalf,
    eJunkPage,
    eJunkHeader,
    ePayloadBytes
};

struct SDamageCase
{
    char const* name;
    EDamage damage;
    bool backup;
    // The corruption result that must be among the answers; 0: an error
    // answer is enough (an empty file without backup reads as an empty
    // database, whose table is missing).
    int corruption;
};

SDamageCase const kDamageCases[] = {
    {"truncated to 0, backup", eTruncatedToZero, true, 73},
    {"truncated to 0", eTruncatedToZero, false, 0},
    {"truncated to half, backup", eTruncatedToHalf, true, 73},
    {"truncated to half", eTruncatedToHalf, false, 74},
    {"junk page, backup", eJunkPage, true, 73},
    {"junk page", eJunkPage, false, 74},
    {"junk header, backup", eJunkHeader, true, 73},
    {"junk header", eJunkHeader, false, 74},
    {"random bytes in a row, backup", ePayloadBytes, true, 73},
    {"random bytes in a row", ePayloadBytes, false, 74},
};

std::string bytesOf(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void damageFile(std::string const& path, EDamage damage, int pageSize)
{
    std::string bytes = bytesOf(path);
    ASSERT_GT(bytes.size(), 8u * static_cast<std::size_t>(pageSize));
    switch (damage)
    {
    case eTruncatedToZero:
        bytes.clear();
        break;
    case eTruncatedToHalf:
        bytes.resize(bytes.size() / 2);
        break;
    case eJunkPage:
        bytes.replace(4u * pageSize, pageSize, pageSize, '\x55');
        break;
    case eJunkHeader:
        bytes.replace(0, 100, 100, '\x55');
        break;
    case ePayloadBytes:
    {
        // 200 bytes from the middle of one row's cell onwards.
        std::size_t const at = bytes.find("row 1000 ");
        ASSERT_NE(std::string::npos, at);
        std::mt19937 random(76);
        for (std::size_t i = at - 8; i < at + 192; ++i)
        {
            bytes[i] = static_cast<char>(random() & 0xFFu);
        }
        break;
    }
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
} // namespace

class SqlstoredDamagedFileTest : public sqlproc::SqlstoredProcessTest
{
protected:
    // One service for all cases, each on a database file of its own.
    void runCases(bool verifyOnOpen)
    {
        verifying = verifyOnOpen;
        startService(
            std::string("[general]\nverify_on_open = ") + (verifyOnOpen ? "1" : "0") +
            "\n[catalog]\n"
            "$big_from = big|0|0|0|SELECT id, payload, id FROM big WHERE id >= $WND_SELECTID - 1 ORDER BY id\n");
        client = probe();
        ASSERT_TRUE(client);
        int index = 0;
        for (SDamageCase const& c : kDamageCases)
        {
            SCOPED_TRACE(c.name);
            runCase(c, "c" + std::to_string(index++));
            if (HasFatalFailure())
            {
                return;
            }
        }
    }

    SAnswer request(std::string const& script, std::string const& tag)
    {
        client->send(script);
        return client->answer(tag);
    }

    SAnswer selectAll(std::string const& tag)
    {
        return request("q SELECT id, payload FROM big ORDER BY id\nselect " + tag, tag);
    }

    void runCase(SDamageCase const& c, std::string const& tag)
    {
        dbPath = dataDir + "/" + tag + ".db";
        std::string const open = createDatabase() + "\nexecute ";
        ASSERT_EQ(0, request(open + tag +
                                 "create\n"
                                 "q CREATE TABLE big(id INTEGER PRIMARY KEY, payload TEXT)\n"
                                 "q WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000) "
                                 "INSERT INTO big(payload) SELECT printf('row %d ', i) || hex(randomblob(16)) "
                                 "FROM n\nexecute " +
                                 tag + "fill",
                             tag + "fill")
                         .code());
        SAnswer const before = selectAll(tag + "before");
        ASSERT_EQ(0, before.code());
        ASSERT_EQ(2000u, before.rows.size());
        ASSERT_EQ(0, request("q close database\nexecute " + tag + "close", tag + "close").code());
        if (c.backup)
        {
            sqltest::run("cp '" + dbPath + "' '" + dbPath + ".backup'");
        }
        damageFile(dbPath, c.damage, std::atoi(sqlite("PRAGMA page_size").c_str()));
        if (HasFatalFailure())
        {
            return;
        }

        // The open, and when it succeeds a select: one of them meets the damage.
        SAnswer const opened = request(open + tag + "open", tag + "open");
        std::vector<int> codes{opened.code()};
        std::string text = opened.get("text");
        if (codes.back() == 0)
        {
            SAnswer const read = selectAll(tag + "read");
            codes.push_back(read.code());
            text = read.get("text");
            if (read.code() == 0)
            {
                EXPECT_TRUE(read.rows == before.rows) << "success with " << read.rows.size() << " rows, not the whole";
            }
        }
        int const last = codes.back();
        if (verifying && c.corruption != 0)
        {
            EXPECT_EQ(1u, codes.size()) << "the open did not find the damage";
        }
        EXPECT_NE(0, last) << "the damage was not answered";
        if (c.corruption != 0)
        {
            EXPECT_EQ(c.corruption, last) << text;
        }

        // Opened again: the backup's rows, or an empty database.
        ASSERT_EQ(0, request(open + tag + "again", tag + "again").code());
        SAnswer const after = selectAll(tag + "after");
        if (c.backup)
        {
            EXPECT_EQ(0, after.code());
            EXPECT_TRUE(after.rows == before.rows) << after.rows.size() << " rows after the restore";
        }
        else
        {
            EXPECT_NE(0, after.code()) << "the emptied database still answers " << after.rows.size() << " rows";
        }
    }

    std::unique_ptr<sqlproc::CProbe> client;
    bool verifying = false;
};

TEST_F(SqlstoredDamagedFileTest, TheRequestsThatMeetTheDamageAnswerIt)
{
    runCases(false);
}

// The check at every open finds damage done while the database was closed.
TEST_F(SqlstoredDamagedFileTest, TheCheckAtOpenAnswersTheDamage)
{
    runCases(true);
}
