#include <runtime/ZyCleanupVector.hpp>
#include <runtime/ZyComposite.hpp>
#include <runtime/ZyDynamicObject.hpp>
#include <runtime/ZyNameTable.hpp>
#include <runtime/ZyObjectPool.hpp>
#include <runtime/ZyVersionInfo.hpp>

#include <model/ZyServices.hpp>

#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyClassID.hpp>
#include <svclink/DSIStream.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace
{
void* allocate(unsigned int size)
{
    return ::operator new(size, std::nothrow);
}
} // namespace

TEST(NameTable, IndicesInOrderOfFirstInsertion)
{
    CZyNameTable table(allocate);
    EXPECT_EQ(0, table.getCapacity());
    EXPECT_EQ(0, table.insert("b"));
    EXPECT_EQ(1, table.getCapacity());
    EXPECT_EQ(1, table.insert("a"));
    EXPECT_EQ(3, table.getCapacity());
    EXPECT_EQ(0, table.insert("b"));
    EXPECT_STREQ("a", table.lookup(1));
    EXPECT_EQ(nullptr, table.lookup(2));
    EXPECT_EQ(nullptr, table.lookup(-1));
    EXPECT_EQ(-1, table.insert(nullptr));
    for (char const* name : {"c", "d"})
    {
        table.insert(name);
    }
    EXPECT_EQ(7, table.getCapacity());
    EXPECT_EQ(4, table.getCount());
    EXPECT_STREQ("d", table.lookup(3));
    table.insert("longest");
    EXPECT_EQ(7u, table.getLongestName());
}

namespace
{
std::vector<std::string> gCalls;
}

TEST(CleanupVector, RunsLastAddedFirstAndRefusesNull)
{
    gCalls.clear();
    {
        CZyCleanupVector functions;
        functions.addFunction([] { gCalls.push_back("f"); });
        functions.addFunction([] { gCalls.push_back("g"); });
        functions.addFunction(nullptr);
        EXPECT_EQ(2u, functions.size());
    }
    EXPECT_EQ((std::vector<std::string>{"g", "f"}), gCalls);
}

namespace
{
class CNode : public CZyComposite
{
public:
    CNode(std::string name, CZyComposite* parent) : CZyComposite(parent), mName(std::move(name)) {}
    ~CNode() override
    {
        destroyChildren();
        gCalls.push_back(mName);
    }
    std::string mName;
};

std::string names(CZyComposite const& node)
{
    std::string out;
    for (std::size_t i = 0; i < node.getChildren().size(); ++i)
    {
        out += static_cast<CNode*>(node.getChildren()[i])->mName;
    }
    return out;
}
} // namespace

TEST(Composite, MovesReparentsAndDestroysTheSubtreeLastFirst)
{
    gCalls.clear();
    CNode* root = new CNode("r", nullptr);
    CNode* a = new CNode("a", root);
    new CNode("b", root);
    CNode* c = new CNode("c", root);
    new CNode("a1", a);
    new CNode("a2", a);
    root->moveChildToPos(99, a);
    EXPECT_EQ("bca", names(*root));
    root->moveChildToPos(0, a);
    EXPECT_EQ("abc", names(*root));
    c->assignParent(a);
    EXPECT_EQ("ab", names(*root));
    EXPECT_EQ("a1a2c", names(*a));
    EXPECT_EQ(a, c->getParent());
    delete root;
    EXPECT_EQ((std::vector<std::string>{"b", "c", "a2", "a1", "a", "r"}), gCalls);
}

TEST(VersionInfo, StreamFormsAndEquality)
{
    ZyOrvexTypes::SZyVersionInfo const v(1, 2, 3);
    CZyByteStream out;
    out << v;
    unsigned char const bytes[] = {0x01, 0x00, 0x02, 0x00, 0x03, 0x00};
    ASSERT_EQ(sizeof bytes, out.getLength());
    EXPECT_EQ(0, std::memcmp(bytes, out.getData(), sizeof bytes));

    CZyByteStream in;
    unsigned char const wire[] = {0x04, 0x00, 0x05, 0x01, 0x06, 0x00};
    in.doWrite(wire, sizeof wire);
    ZyOrvexTypes::SZyVersionInfo read;
    in >> read;
    EXPECT_TRUE(read == ZyOrvexTypes::SZyVersionInfo(4, 0x105, 6));
    EXPECT_TRUE(read != v);
    EXPECT_TRUE(ZyOrvexTypes::SZyVersionInfo() == ZyOrvexTypes::SZyVersionInfo(0, 0, 0));

    // In a service-interface stream each value is aligned to 2 bytes.
    CDSIOStream dsi;
    dsi.write<unsigned char>(0x7F);
    ZyOrvexTypes::DSIWriteSZyVersionInfo(dsi, v);
    unsigned char const expected[] = {0x01, 0x00, 0x02, 0x00, 0x03, 0x00};
    ASSERT_EQ(8u, dsi.getLength());
    EXPECT_EQ(0x7F, dsi.getPayload()[0]);
    EXPECT_EQ(0, std::memcmp(expected, dsi.getPayload() + 2, sizeof expected));
    ZyOrvexTypes::DSILogType(3, v, "version");
}

TEST(VersionInfo, InterfaceDataIsOneStaticRecord)
{
    ZyServices::SZyServiceInterfaceData const& data = ZyOrvexTypes::createInterfaceData();
    EXPECT_EQ(&data, &ZyOrvexTypes::createInterfaceData());
    EXPECT_EQ(0u, data.numRequests);
    EXPECT_EQ(0u, data.numResponses);
    EXPECT_EQ(0u, data.numAttributes);
    EXPECT_EQ(0u, data.reserved);
    EXPECT_TRUE(data.proxyLookupFlag);
    EXPECT_EQ(nullptr, data.responseOfRequest);
}

namespace
{
class CRouted : public CZyDynamicObject
{
public:
    int value = 5;
};
CZyClassID const sPoolClass("pooled");
} // namespace

TEST(ObjectPool, ObjectsOfTheGivenSizeWithoutPooling)
{
    CZyObjectPool pool(10, 24, sPoolClass);
    EXPECT_EQ(24u, pool.getObjectSize());
    void* const object = pool.createObject();
    ASSERT_NE(nullptr, object);
    std::memset(object, 0xAB, 24);
    pool.freeObject(object);
    pool.freeObject(nullptr);
    CZyDynamicObject* const routed = new CRouted;
    EXPECT_EQ(5, static_cast<CRouted*>(routed)->value);
    delete routed;
}
