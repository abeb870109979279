// The error list: read-out order, traces and emptying.
#include "ModulesTestSupport.hpp"

namespace
{
class ErrorList : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        fwtest::FrameworkTest::SetUp();
        fwtest::setTraceLevels("SwdlControlRoot_", 0x62);
    }
    int logged(std::string const& needle) { return fwtest::countSlog(world(), needle); }
};

TEST_F(ErrorList, EmptyReadOutGivesZeroAndNoTrace)
{
    CErrorMgr errors(nullptr);
    EXPECT_FALSE(errors.hasError());
    EXPECT_EQ(0, errors.GetInitialError());
    EXPECT_EQ(0, logged("Reading out error list:"));
}

TEST_F(ErrorList, ReadOutGivesTheFirstErrorTracesAllAndEmpties)
{
    CErrorMgr errors(nullptr);
    errors.addError(0x3028);
    errors.addError(0x1201);
    EXPECT_TRUE(errors.hasError());
    EXPECT_EQ(0x3028, errors.GetInitialError());
    EXPECT_EQ(1, logged("Reading out error list:"));
    EXPECT_EQ(1, logged("mErrorList[0] = 0x3028, means: 3028h=DiagIF out of sequence"));
    EXPECT_EQ(1, logged("mErrorList[1] = 0x1201, means: 1201h=medium structure"));
    EXPECT_FALSE(errors.hasError());
    EXPECT_EQ(0, errors.GetInitialError());
    EXPECT_EQ(1, logged("Reading out error list:"));
}

TEST_F(ErrorList, ZeroAndRepeatsAreKeptAndOnlyTheLowBitsAreRead)
{
    CErrorMgr errors(nullptr);
    errors.addError(0x13020);
    errors.addError(0);
    errors.addError(0x13020);
    ASSERT_EQ(3u, errors.getErrorList().size());
    EXPECT_EQ(0x3020, errors.GetInitialError());
}
} // namespace
