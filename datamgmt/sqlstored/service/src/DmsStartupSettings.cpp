#include <sqlstored/DmsStartupSettings.hpp>

namespace DmsStartup
{
SDmsStartupSettings& settings()
{
    static SDmsStartupSettings s;
    return s;
}
} // namespace DmsStartup
