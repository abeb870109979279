#include <discctl/CTempErrorsHandler.hpp>
#include <discctl/DevctlTimeout.hpp>
#include <discctl/DriveErrorList.hpp>
#include <discctl/WorkerEvents.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
typedef DSYSOpticalDriveCtrl::Error E;

std::vector<tZyUInt32> list(std::initializer_list<tZyUInt32> values)
{
    return std::vector<tZyUInt32>(values);
}

// Operations: '+' add, '-' remove, 'x' invalidate.
struct SOp
{
    char op;
    E error;
};

void apply(DriveErrorList& errors, std::vector<SOp> const& ops)
{
    for (SOp const& o : ops)
    {
        if (o.op == '+')
            errors.add(o.error);
        else if (o.op == '-')
            errors.remove(o.error);
        else
            errors.invalidate();
    }
}
} // namespace

TEST(DriveErrorListTest, AddRemoveAndInvalidateKeepTheListWhole)
{
    struct SCase
    {
        char const* what;
        std::vector<SOp> ops;
        std::vector<tZyUInt32> after;
        bool changed;
        bool valid;
    } const cases[] = {
        {"fresh", {}, list({0}), false, false},
        {"an error replaces none", {{'+', E::ERROR_MECHANICAL}}, list({8}), true, true},
        {"errors in order, once each",
         {{'+', E::ERROR_MECHANICAL}, {'+', E::ERROR_TEMP_HIGH}, {'+', E::ERROR_MECHANICAL}},
         list({8, 3}),
         true,
         true},
        {"none clears",
         {{'+', E::ERROR_MECHANICAL}, {'+', E::ERROR_TEMP_HIGH}, {'+', E::ERROR_NONE}},
         list({0}),
         true,
         true},
        {"removing the last leaves none",
         {{'+', E::ERROR_MECHANICAL}, {'-', E::ERROR_MECHANICAL}},
         list({0}),
         true,
         true},
        {"removing one of two",
         {{'+', E::ERROR_MECHANICAL}, {'+', E::ERROR_TEMP_LOW}, {'-', E::ERROR_MECHANICAL}},
         list({2}),
         true,
         true},
        {"removing none or an absent error does nothing",
         {{'-', E::ERROR_NONE}, {'-', E::ERROR_TEMP_LOW}},
         list({0}),
         false,
         false},
        {"adding none to the fresh list does nothing", {{'+', E::ERROR_NONE}}, list({0}), false, false},
        {"invalidate empties a valid list", {{'+', E::ERROR_MECHANICAL}, {'x', E::ERROR_NONE}}, list({}), true, false},
        {"invalidate of a fresh list does nothing", {{'x', E::ERROR_NONE}}, list({0}), false, false},
        {"an add after invalidate",
         {{'+', E::ERROR_MECHANICAL}, {'x', E::ERROR_NONE}, {'+', E::ERROR_TEMP_LOW}},
         list({2}),
         true,
         true},
    };
    for (SCase const& c : cases)
    {
        DriveErrorList errors;
        apply(errors, c.ops);
        EXPECT_EQ(c.after, errors.errors()) << c.what;
        EXPECT_EQ(c.changed, errors.isChanged()) << c.what;
        EXPECT_EQ(c.valid, errors.isValid()) << c.what;
    }
}

TEST(TempErrorsHandlerTest, StatusAndErrorCodeGiveTheTemperatureEntries)
{
    struct SCase
    {
        tZyUInt32 status;
        tZyUInt32 code;
        std::vector<SOp> before;
        std::vector<tZyUInt32> after;
    } const cases[] = {
        {TEMPERATURE_OK, ERROR_TEMPERATURE, {}, list({1})},
        {4, ERROR_TEMPERATURE, {}, list({1, 3})},
        {3, ERROR_TEMPERATURE, {{'+', E::ERROR_MECHANICAL}}, list({8, 1, 2})},
        {TEMPERATURE_ERROR, ERROR_TEMPERATURE, {}, list({1})},
        {TEMPERATURE_ERROR, ERROR_NONE, {}, list({1})},
        {TEMPERATURE_ERROR, ERROR_MECHANICAL, {{'+', E::ERROR_MECHANICAL}}, list({8, 1})},
        {TEMPERATURE_OK, ERROR_NONE, {{'+', E::ERROR_TEMP_NOT_NORMAL}, {'+', E::ERROR_TEMP_HIGH}}, list({0})},
        {TEMPERATURE_UNKNOWN,
         ERROR_MECHANICAL,
         {{'+', E::ERROR_MECHANICAL}, {'+', E::ERROR_TEMP_NOT_NORMAL}, {'+', E::ERROR_TEMP_LOW}},
         list({8})},
        {3, ERROR_NONE, {{'+', E::ERROR_TEMP_NOT_NORMAL}, {'+', E::ERROR_TEMP_LOW}}, list({0})},
        {4, ERROR_NONE, {{'+', E::ERROR_TEMP_NOT_NORMAL}, {'+', E::ERROR_TEMP_HIGH}}, list({0})},
        {7, ERROR_NONE, {{'+', E::ERROR_TEMP_HIGH}}, list({3})},
    };
    for (SCase const& c : cases)
    {
        DriveErrorList errors;
        apply(errors, c.before);
        CTempErrorsHandler(errors).reportEnvironment(c.status, c.code);
        EXPECT_EQ(c.after, errors.errors()) << "status " << c.status << " code " << c.code;
    }
    EXPECT_STREQ("warning_high", CTempErrorsHandler::statusName(4));
    EXPECT_STREQ("invalid", CTempErrorsHandler::statusName(5));
    EXPECT_STREQ("warning_low", discctl::toString(ETemperatureStatus(3)));
    EXPECT_STREQ("TEMPERATURE_???", discctl::toString(ETemperatureStatus(5)));
}

TEST(DevctlTimeoutTest, FourTenthsOfTheLimitWithinItsBounds)
{
    struct SCase
    {
        int limit;
        int timeout;
    } const cases[] = {{5000, 2000}, {2000, 1000}, {30000, 10000}, {0, 10000},    {2, 10000},
                       {2500, 1000}, {2600, 1040}, {25000, 10000}, {25003, 10000}};
    for (SCase const& c : cases)
    {
        EXPECT_EQ(c.timeout, discctl::devctlTimeoutMs(c.limit)) << c.limit;
    }
}

TEST(SlotInfoTest, PrintsAtMostTenStatuses)
{
    SlotInfo info = {};
    info.numberOfSlots = 3;
    info.currentSlot = 2;
    info.slotStatus[0] = SLOT_STATUS_DISCIN;
    info.slotStatus[1] = SLOT_STATUS_EMPTY;
    info.slotStatus[2] = ESlotStatus(9);
    EXPECT_EQ(CZyString("current/total = 2/3\n\n  SLOT_STATUS_DISCIN\n  SLOT_STATUS_EMPTY\n  SLOT_STATUS_???"),
              info.toString());

    info.numberOfSlots = 12;
    EXPECT_EQ(10u, info.usableSlots());
    std::string const text = info.toString().getBuffer();
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    EXPECT_EQ(11u, lines) << text;
}
