// One module of a download and its description.
#include <swdl_modules/HeaderModule.hpp>

#include <swdl_common/ZySWDLKeys.hpp>

#include "ModulesTrace.hpp"

#include <cstdio>

namespace
{
CZyTraceScopeDef sKeyDef(SWDL_MODULES_SCOPE_PREFIX "CHeaderModule", "isAvailableKey");

SGSwdl::KeyValue const* findPair(TZyVector<SGSwdl::KeyValue> const& pairs, CZyString const& key)
{
    for (SGSwdl::KeyValue const& kv : pairs)
    {
        if (kv.key == key)
        {
            return &kv;
        }
    }
    return nullptr;
}

tZyUInt32 indexOf(tZyUInt8 const* text, tZyUInt32 from, tZyUInt32 length, tZyUInt8 wanted)
{
    for (tZyUInt32 i = from; i < length; ++i)
    {
        if (text[i] == wanted)
        {
            return i;
        }
    }
    return length;
}

CZyString textOf(tZyUInt8 const* text, tZyUInt32 from, tZyUInt32 to)
{
    return CZyString(reinterpret_cast<char const*>(text) + from, to - from);
}
} // namespace

CHeaderModule::CHeaderModule(tZyUInt16 moduleId)
    : mDataObjects(), mSkip(0), mModuleId(moduleId), mBlocksNeeded(0), mParameters(), mLastBlock(0), mStreamOffset(0),
      mBytesReceived(0), mSelectiveState(SELECTIVE_NONE), mTemporaryName(false), mCollected(0), mFileBytes(0),
      mFileLimit(0)
{
}

CHeaderModule::~CHeaderModule() {}

void CHeaderModule::parseDescription(tZyUInt8 const* text, tZyUInt32 length, TZyVector<SGSwdl::KeyValue>& pairs)
{
    tZyUInt32 position = 0;
    while (text != nullptr && position != length)
    {
        tZyUInt32 const equals = indexOf(text, position, length, '=');
        if (equals + 1 >= length)
        {
            // A key without "=", or a "=" as the last byte.
            pairs.push_back(SGSwdl::KeyValue());
            return;
        }
        tZyUInt32 const end = indexOf(text, equals + 1, length, ';');
        pairs.push_back(SGSwdl::KeyValue(textOf(text, position, equals), textOf(text, equals + 1, end)));
        position = end < length ? end + 1 : length;
    }
}

void CHeaderModule::setValueIn(TZyVector<SGSwdl::KeyValue>& pairs, CZyString const& key, CZyString const& value)
{
    for (SGSwdl::KeyValue& kv : pairs)
    {
        if (kv.key == key)
        {
            kv.value = value;
            return;
        }
    }
    pairs.push_back(SGSwdl::KeyValue(key, value));
}

CZyString CHeaderModule::getValue(CZyString const& key) const
{
    SGSwdl::KeyValue const* const kv = findPair(mParameters, key);
    return kv != nullptr ? kv->value : CZyString();
}

tZyUInt32 CHeaderModule::getValueHex(CZyString const& key) const
{
    CZyString const value = getValue(key);
    unsigned int parsed = 0;
    if (value.getLength() == 0 || std::sscanf(value.getBuffer(), "%X", &parsed) != 1)
    {
        return 0;
    }
    return parsed;
}

bool CHeaderModule::isAvailableKey(CZyString const& key) const
{
    bool const available = findPair(mParameters, key) != nullptr;
    CZyTraceScope(sKeyDef).sendFormattedMessage("Is %s an available key ? --> %d", key.getBuffer(), available ? 1 : 0);
    return available;
}

void CHeaderModule::setValue(CZyString const& key, CZyString const& value)
{
    setValueIn(mParameters, key, value);
}

void CHeaderModule::setValueHex(CZyString const& key, tZyUInt32 value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    setValue(key, CZyString(text));
}

bool CHeaderModule::matchesExecutionCondition(CZyString const& condition) const
{
    CZyString const value = getValue(ZySWDLKeys::KEY_ExecutionCondition);
    return value.getLength() == 0 || value == condition;
}
