// The registry of job classes.
#include <swdl_common/ZySWDLJobClassTable.hpp>

#include <map>
#include <mutex>
#include <string>

namespace
{
struct SClassTable
{
    std::mutex lock;
    std::map<std::string, tZySWDLJobCreatorFunc> creators;
};

SClassTable& table()
{
    static SClassTable sTable;
    return sTable;
}

tZySWDLJobCreatorFunc find(char const* className)
{
    if (className == nullptr)
    {
        return nullptr;
    }
    SClassTable& t = table();
    std::lock_guard<std::mutex> const guard(t.lock);
    auto const found = t.creators.find(className);
    return found != t.creators.end() ? found->second : nullptr;
}
} // namespace

bool CZySWDLJobClassTable::add(char const* className, tZySWDLJobCreatorFunc creator)
{
    if (className == nullptr || creator == nullptr)
    {
        return false;
    }
    SClassTable& t = table();
    std::lock_guard<std::mutex> const guard(t.lock);
    return t.creators.emplace(className, creator).second;
}

CZySWDLJobBase* CZySWDLJobClassTable::create(char const* className, IZySWDLBaseData* dataObject,
                                             CZySWDLDeviceController* controller, SZySWDLJobArgs const& args)
{
    tZySWDLJobCreatorFunc const creator = find(className);
    return creator != nullptr ? creator(dataObject, controller, args) : nullptr;
}

bool CZySWDLJobClassTable::has(char const* className)
{
    return find(className) != nullptr;
}
