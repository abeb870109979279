// What the reader's tests share: a fresh world with the system log, the
// fixed vectors, and a driver that feeds blocks as the diagnosis handler
// does and records every container cut.
#pragma once

#include <swdl_container/SwdlDataContainer.hpp>
#include <swdl_container/SwdlDataContainerHandler.hpp>
#include <swdl_container/SwdlOffsetBuffer.hpp>

#include <swdl_common/ZySWDLFileAccessHelper.hpp>

#include <testkit/FrameworkTest.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace swdlct
{
inline std::string unhex(std::string const& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline CZyBuffer buffer(std::string const& bytes)
{
    CZyBuffer b;
    b.copyTo(bytes.data(), static_cast<unsigned>(bytes.size()), 0);
    return b;
}

// Version 1: protocol header (version 1), module header "Name=boot;CPU=Intel;"
// (module 1, Blockcnt 1), 16 bytes 10..1F of stream data (module 1, block 1).
std::string const kV1Hex = "01000001000000000001"
                           "020100140000000100"
                           "4e616d653d626f6f743b4350553d496e74656c3b"
                           "040100100000000100"
                           "101112131415161718191a1b1c1d1e1f";
// Version 2: the protocol header with its CRC 443169D0, then zlib (level 9)
// of the module header with CRC 9A987A74 and the stream data with CRC
// CDEE6BC1.
std::string const kV2Hex = "01000001000000000002d0693144"
                           "78da636264106160606064f04bcc4db54dcacf2fb1760e08b5f5cc2b49cdb12ea99a318b85914100ac4040"
                           "50485844544c5c42524a5a46564efe60f6bbb300957b0db7";
// The same, but the stream data's stored CRC is 32EE6BC1 (last byte flipped).
std::string const kV2BadCrcHex =
    "01000001000000000002d0693144"
    "78da636264106160606064f04bcc4db54dcacf2fb1760e08b5f5cc2b49cdb12ea99a318b85914100ac4040"
    "50485844544c5c42524a5a46564efe60f63b230094e00d1c";
// The containers inside kV2Hex, uncompressed, each with its CRC.
std::string const kV2InnerHex = "0201001400000001004e616d653d626f6f743b4350553d496e74656c3b747a989a"
                                "040100100000000100101112131415161718191a1b1c1d1e1fc16beecd";
std::string const kModuleText = "Name=boot;CPU=Intel;";
inline std::string streamData()
{
    return unhex("101112131415161718191a1b1c1d1e1f");
}

struct SCut
{
    int type;
    int module;
    int blocks;
    int version;
    std::string payload;
    std::uint32_t error;
    bool operator==(SCut const& o) const
    {
        return type == o.type && module == o.module && blocks == o.blocks && version == o.version &&
               payload == o.payload && error == o.error;
    }
};

inline std::ostream& operator<<(std::ostream& os, SCut const& c)
{
    return os << "{type " << c.type << ", module " << c.module << ", blocks " << c.blocks << ", v" << c.version << ", "
              << c.payload.size() << " bytes, error " << std::hex << c.error << std::dec << "}";
}

struct SFeed
{
    std::vector<SCut> cuts;
    std::uint32_t error = 0;
    std::uint32_t pending = 0;
};

// One block: init, then cut while whole containers are pending and the
// session has no error.
inline void feedBlock(CSwdlDataContainerHandler& handler, std::uint8_t session, std::string const& block,
                      std::uint32_t offset, SFeed& out)
{
    SDataHandler* h = handler.init(session, buffer(block), offset);
    while (handler.haveEnoughData(h) && handler.getError(h) == 0)
    {
        CSwdlDataContainer* c = handler.createContainer(h);
        if (c == nullptr)
        {
            break;
        }
        CSwdlOffsetBuffer const* p = c->getPayload();
        std::string bytes(c->getSize(), '\0');
        if (c->getSize() > 0)
        {
            EXPECT_EQ(p->copyFrom(&bytes[0], c->getSize(), 0), c->getSize());
        }
        out.cuts.push_back({c->getTypeId(), c->getModuleId(), c->getBlockCount(), c->getVersion(), bytes,
                            c->isValid() ? 0u : c->getError()});
        handler.destroyContainer(c);
    }
    out.error = handler.getError(h);
    out.pending = handler.getSizeOfPendingData(h);
}

inline SFeed feedAll(std::vector<std::string> const& blocks, std::uint8_t session = 1)
{
    CSwdlDataContainerHandler handler;
    SFeed out;
    for (std::string const& b : blocks)
    {
        feedBlock(handler, session, b, 0, out);
    }
    return out;
}

// A fresh world whose node "local" logs; file retries do not wait.
class ContainerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mWorld.reset(new plat::test::World());
        mWorld->enableSlog("local");
        CZySWDLFileAccessHelper::setRetryPauseMs(1);
        // The CRC switch is decided by the first container of a process.
        CSwdlDataContainer::resetSwitchesForTest();
    }
    void TearDown() override { mWorld.reset(); }
    plat::test::World& world() { return *mWorld; }
    // Messages, warnings and errors of the master's classes to the log.
    void traceAll() { fwtest::setTraceLevels("SwdlControlRoot_", 0x62); }
    int logged(std::string const& needle) { return fwtest::countSlog(*mWorld, needle); }
    std::string fsRoot() { return mWorld->fsRoot("local"); }

private:
    std::unique_ptr<plat::test::World> mWorld;
};
} // namespace swdlct
