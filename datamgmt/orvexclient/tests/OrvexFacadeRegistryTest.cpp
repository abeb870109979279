// The facade registry and the thread check in framework threads of the test
// process.
#include <sqlstore_orvexclient/DmsClientFacade.hpp>
#include <sqlstore_orvexclient/DmsProxyMux.hpp>

#include <gtest/gtest.h>

TEST(OrvexFacadeRegistry, OutsideAFrameworkThreadGivesNull)
{
    EXPECT_EQ(nullptr, CDmsClientFacade::getFacade("Dms", nullptr, nullptr));
    EXPECT_EQ(nullptr, IDmsClientFacadeImpl::getFacadeImpl("Dms", nullptr, nullptr));
    EXPECT_FALSE(TDmsProxyMux<IDmsClientFacadeImpl>::hasMap());
}
