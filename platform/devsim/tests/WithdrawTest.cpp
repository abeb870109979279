// A device path withdrawn from the namespace and served again: a driver
// that is not there, then is.
#include "DevsimFixture.hpp"

#include <devsim/DevctlDevice.hpp>

#include <algorithm>

namespace
{

TEST_F(DevsimBoardTest, AWithdrawnPathIsNotFoundUntilItIsServedAgain)
{
    auto& d = board.emplace<devsim::DevctlDevice>("/dev/wd");
    d.answer(0x40040501, {1, 2, 3, 4});
    auto& early = board.emplace<devsim::DevctlDevice>("/dev/early");
    ASSERT_EQ(0, board.withdraw(early));
    serve();
    EXPECT_EQ("error ENOENT", ask("open /dev/early rw"));
    std::string fd = open("/dev/wd");
    ASSERT_NE("", fd);

    ASSERT_EQ(0, board.withdraw(d));
    EXPECT_TRUE(board.withdrawn(d));
    EXPECT_EQ("error ENOENT", ask("open /dev/wd rw"));
    // An open file is served on.
    EXPECT_EQ("ok 0 01020304", ask("devctl " + fd + " 40040501 - 4"));

    ASSERT_EQ(0, board.restore(d));
    ASSERT_EQ(0, board.restore(early));
    EXPECT_FALSE(board.withdrawn(d));
    EXPECT_NE("", open("/dev/wd"));
    EXPECT_NE("", open("/dev/early"));
    auto texts = devsim::test::logTexts(logFile());
    auto has = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
    EXPECT_TRUE(has("withdraw /dev/wd")) << texts.size();
    EXPECT_TRUE(has("restore /dev/wd"));
}

} // namespace
