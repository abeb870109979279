/*
 * Checks the value types behind the configuration tables on their own, without a file: text form,
 * ordering, equality and conversion. Tuples hold address and port in network order, so tupleOf
 * converts readable values first, while tests of ordering pass raw stored numbers. The last test
 * sends records through the logger and reads the lines back to compare them.
 */
#include <someip/Logger.hpp>
#include <someip/SDTimingConfig.hpp>
#include <someip/ServiceConfiguration.hpp>

#include <plat/test/World.hpp>

#include "LibraryLog.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <iostream>
#include <map>
#include <string>
#include <vector>

using namespace SomeIP;

namespace
{

// The port is given in host order and swapped here; inet_addr already returns network order.
CIPTuple tupleOf(const char* address, unsigned short port)
{
    return CIPTuple(inet_addr(address), htons(port));
}

TEST(ConfigRecords, TupleDumpAndOrder)
{
    char text[CIPTuple::DUMP_SIZE];
    EXPECT_STREQ(tupleOf("192.0.2.7", 30501).dump(text), "192.0.2.7:30501");
    EXPECT_STREQ(CIPTuple().dump(text), "0.0.0.0:0");
    EXPECT_STREQ(tupleOf("255.255.255.254", 65535).dump(text), "255.255.255.254:65535");

    // Ordered by the stored (network order) address, then the stored port.
    std::map<CIPTuple, int> byTuple;
    // Inserted in reverse of the expected order. Comparing stored values puts 0x0001 before
    // 0x0100, though on a little-endian machine these are ports 256 and 1.
    byTuple[CIPTuple(2, 1)] = 3;
    byTuple[CIPTuple(1, 0x0100)] = 2;
    byTuple[CIPTuple(1, 0x0001)] = 1;
    // An equal key finds the existing entry, so three entries remain.
    byTuple[CIPTuple(1, 0x0001)] = 1;
    std::vector<int> order;
    for (const auto& e : byTuple)
        order.push_back(e.second);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(CIPTuple(1, 2), CIPTuple(1, 2));
    EXPECT_NE(CIPTuple(1, 2), CIPTuple(1, 3));
}

TEST(ConfigRecords, ConversionsAndComparisons)
{
    CServiceConfiguration c(0x1234, 0x0001, 2, 0x01020304);
    c.mTCPTuple = tupleOf("192.0.2.7", 1);
    c.mUDPTuple = tupleOf("192.0.2.8", 2);
    c.mMulticastTuple = tupleOf("233.252.0.7", 3);
    CServiceConfiguration_8bitvmin narrow;
    // Narrowing keeps the low byte of the minor version: 0x01020304 becomes 4. Converting back
    // can't restore the rest, while ids, major version and tuples survive both ways.
    narrow = c;
    EXPECT_EQ(narrow.mMinorVersion, 4);
    CServiceConfiguration back;
    back = narrow;
    EXPECT_EQ(back.mMinorVersion, 4u);
    EXPECT_EQ(back.mServiceID, 0x1234);
    EXPECT_EQ(back.mInstanceID, 1);
    EXPECT_EQ(back.mMajorVersion, 2);
    EXPECT_EQ(back.mTCPTuple, c.mTCPTuple);
    EXPECT_EQ(back.mUDPTuple, c.mUDPTuple);
    EXPECT_EQ(back.mMulticastTuple, c.mMulticastTuple);

    EXPECT_EQ(CEventGroupConfiguration(1, 2, 3, 4), CEventGroupConfiguration(1, 2, 3, 4));
    EXPECT_FALSE(CEventGroupConfiguration(1, 2, 3, 4) == CEventGroupConfiguration(1, 2, 3, 5));

    // A renewal interval of 0 means the TTL is used, here 3000; other values are kept. The delays
    // 30 and 3 are stored as given, without being put in order.
    const SomeIPSD::CSubscribeTimingConfig renewDefault(3000, 30, 3, 5000, 0);
    EXPECT_EQ(renewDefault.mRenewalInterval, 3000u);
    const SomeIPSD::CSubscribeTimingConfig renewGiven(3000, 30, 3, 5000, 2000);
    EXPECT_EQ(renewGiven.mRenewalInterval, 2000u);
    EXPECT_EQ(renewGiven.mTTL, 3000u);
    EXPECT_EQ(renewGiven.mAckWait, 5000u);
    EXPECT_EQ(renewGiven.mRequestResponseDelayMin, 30u);
    EXPECT_EQ(renewGiven.mRequestResponseDelayMax, 3u);
}

// The printed forms as the loggers write them.
TEST(ConfigRecords, PrintedForms)
{
    plat::test::World world;
    world.enableSlog("local");
    world.enter();
    CLogger::init(std::cerr, 3);

    CServiceConfiguration c(4660, 1, 2, 7);
    c.mTCPTuple = tupleOf("192.0.2.7", 30511);
    c.mUDPTuple = tupleOf("192.0.2.7", 30512);
    c.mMulticastTuple = tupleOf("233.252.0.7", 30513);
    logError() << "c:" << c << CLogger::_ENDLOG;
    // The hex setting reaches the ids alone: 4660 prints as 1234, but port 30511 stays decimal. It
    // persists in the stream, so std::dec restores it before the line ends.
    logError() << std::hex << "hex:" << c << std::dec << CLogger::_ENDLOG;
    CFixedSubscribe f(CEventGroupConfiguration(4660, 1, 5, 12), tupleOf("192.0.2.9", 40001),
                      tupleOf("192.0.2.9", 40002));
    logError() << std::hex << "f:" << f << std::dec << CLogger::_ENDLOG;
    logError() << "t:" << tupleOf("192.0.2.7", 30501) << CLogger::_ENDLOG;
    logError() << SomeIPSD::COfferServiceTimingConfig(3000, 100, 200, 30, 3, 1000, 10, 50) << "|"
               << SomeIPSD::CFindServiceTimingConfig(3000, 10, 10, 30, 3, 1000) << "|"
               << SomeIPSD::CSubscribeTimingConfig(3000, 0, 0, 5000, 0) << CLogger::_ENDLOG;

    const std::vector<std::string> want = {
        "c: serviceid: 4660 instanceid: 1 version: 2.7 tcp: 192.0.2.7:30511 udp: 192.0.2.7:30512 mul: "
        "233.252.0.7:30513",
        "hex: serviceid: 1234 instanceid: 1 version: 2.7 tcp: 192.0.2.7:30511 udp: 192.0.2.7:30512 mul: "
        "233.252.0.7:30513",
        "f: serviceid: 1234 instanceid: 1 eventgroupid: 5 vMaj: 12 TCP: 192.0.2.9:40001 UDP: 192.0.2.9:40002",
        "t:192.0.2.7:30501",
        "3000 100 200 30 3 1000 10 50|3000 10 10 30 3 1000|3000 0 0 5000 3000",
    };
    // Created after the logging, this reader still returns the lines written before it existed.
    EXPECT_EQ(someip_test::CLibraryLog(world).newLines(), want);
}

} // namespace
