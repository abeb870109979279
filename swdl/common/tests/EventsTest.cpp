// Component ids, the module list and the delivery of internal events.
#include "SwdlTestSupport.hpp"

#include <swdl_common/ZySWDLComponentBase.hpp>
#include <swdl_common/ZySWDLDevice.hpp>
#include <swdl_common/ZySWDLEvents.hpp>
#include <swdl_common/ZySWDLModule.hpp>
#include <swdl_common/ZySWDLModuleList.hpp>
#include <swdl_common/ZySWDLStreamData.hpp>

#include <runtime/ZyThread.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
using swdltest::slogCount;

TEST(SwdlComponents, ConsecutiveIds)
{
    CZySWDLComponentBase first;
    CZySWDLComponentBase second;
    EXPECT_EQ(static_cast<tZyUInt16>(first.getComponentId() + 1), second.getComponentId());
}

class SwdlModules : public swdltest::SwdlTest
{
};

TEST_F(SwdlModules, ModuleListCountsByDeviceAndClears)
{
    CZySWDLModuleList list;
    list.clearList();
    EXPECT_EQ(1, slogCount(world(), "We have 0 Modules in Our ModuleList"));

    CZySWDLDevice* const ioc = new CZySWDLDevice("IOC", "hw-ioc", 1, "");
    CZySWDLDevice* const dvd = new CZySWDLDevice("DVD", "hw-dvd", 2, "");
    list.addDevice(ioc);
    list.addDevice(dvd);
    for (CZySWDLDevice* d : {ioc, ioc, dvd})
    {
        CZySWDLModule* const m = new CZySWDLModule("module");
        m->setDevicePointer(d);
        m->addDataObject(new CZySWDLStreamData(nullptr, "obj", CZyBuffer(), 0, "IOC", 0));
        list.addModule(m);
    }
    EXPECT_EQ(2u, list.getModuleCount("hw-ioc"));
    EXPECT_EQ(1u, list.getModuleCount("hw-dvd"));
    EXPECT_EQ(0u, list.getModuleCount("hw-unknown"));
    EXPECT_EQ(nullptr, list.getDevice("hw-unknown"));
    EXPECT_EQ(dvd, list.getDevice("hw-dvd"));
    TZyVector<CZyString> const ids = list.getDeviceIdentifierList();
    ASSERT_EQ(2u, ids.size());
    EXPECT_STREQ("hw-ioc", ids[0].getBuffer());

    CZySWDLModule* const first = list.getModules()[0];
    IZySWDLBaseData* const object = first->getDataObject(0);
    EXPECT_EQ(first, object->getModule());
    EXPECT_EQ(0u, object->getIndexInModule());
    EXPECT_EQ(nullptr, first->getDataObject(1));
    EXPECT_EQ(nullptr, first->getDataObject(-1));

    list.clearList(); // the sanitizer build sees what is left
    EXPECT_EQ(1, slogCount(world(), "We have 3 Modules in Our ModuleList"));
    EXPECT_EQ(3, slogCount(world(), "Delete DataObjects in Module module"));
    EXPECT_TRUE(list.getModules().empty());
    EXPECT_EQ(0u, list.getModuleCount("hw-ioc"));
}

class CFinishedLog : public IZySWDLComponentFinishedEventConsumer
{
public:
    void processEvent(CZySWDLComponentFinishedEvent const& event) override
    {
        mContext.store(CZyThread::currentContextID());
        mComponent.store(event.getData());
    }
    std::atomic<int> mContext{-1};
    std::atomic<CZySWDLComponentBase*> mComponent{nullptr};
};

TEST_F(SwdlModules, EventSentFromAnotherThreadRunsInItsCreatorsThread)
{
    unsigned short const thread = startEventThread("EvB");
    ASSERT_NE(32767, thread);
    std::unique_ptr<CFinishedLog> logged;
    CZySWDLComponentBase component;
    CZySWDLComponentFinishedEvent* event = nullptr;
    runIn(thread,
          [&]
          {
              logged.reset(new CFinishedLog()); // a consumer belongs to its thread
              CZySWDLComponentFinishedEvent::addListener(*logged);
              event = CZySWDLComponentFinishedEvent::create(&component);
          });
    CFinishedLog& log = *logged;
    std::thread([&] { event->send(); }).join();
    ASSERT_TRUE(fwtest::waitUntil([&] { return log.mComponent.load() != nullptr; }));
    EXPECT_EQ(thread, log.mContext.load());
    EXPECT_EQ(&component, log.mComponent.load());

    // finish sends the same event from the component's own thread.
    log.mComponent.store(nullptr);
    runIn(thread, [&] { component.finish(); });
    ASSERT_TRUE(fwtest::waitUntil([&] { return log.mComponent.load() != nullptr; }));
    EXPECT_EQ(thread, log.mContext.load());
    runIn(thread,
          [&]
          {
              CZySWDLComponentFinishedEvent::removeListener(log);
              logged.reset();
          });
}
} // namespace
