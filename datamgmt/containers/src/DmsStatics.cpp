// The library's constants, built together on first use in this order.
#include <sqlstore_values/DmsRecordset.hpp>

namespace
{
// Members are built in the order they are declared. The two null handles are not named in the
// constructor, so they stay default-built and hold no object, unlike the empty ones beside them.
struct SDmsStatics
{
    SDmsStatics()
        : emptyVarMap(CDmsVarMapImpl::create(0)), emptyVarRow(CDmsVarRowImpl::create(0)),
          emptyVarTable(CDmsVarTableImpl::create(0)), emptyRecordset(new CDmsRecordsetImpl())
    {
    }

    tDmsTypeMap emptyTypes;
    CDmsVarMap emptyVarMap;
    CDmsVarRow emptyVarRow;
    CDmsVarRow nullVarRow;
    CDmsVarTable emptyVarTable;
    CDmsVarTable nullVarTable;
    CDmsRecordset emptyRecordset;
};

SDmsStatics const& statics()
{
    // A local static is built once, on the first call, even when several threads arrive together,
    // so other static initialisers can use the constants.
    static SDmsStatics const instance;
    return instance;
}
} // namespace

namespace DmsStatics
{
tDmsTypeMap const& emptyTypes()
{
    return statics().emptyTypes;
}
CDmsVarMap const& emptyVarMap()
{
    return statics().emptyVarMap;
}
CDmsVarRow const& emptyVarRow()
{
    return statics().emptyVarRow;
}
CDmsVarRow const& nullVarRow()
{
    return statics().nullVarRow;
}
CDmsVarTable const& emptyVarTable()
{
    return statics().emptyVarTable;
}
CDmsVarTable const& nullVarTable()
{
    return statics().nullVarTable;
}
CDmsRecordset const& emptyRecordset()
{
    return statics().emptyRecordset;
}
} // namespace DmsStatics
