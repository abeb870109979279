#include <devsim/ScsiTarget.hpp>

#include <cerrno>

namespace devsim
{

int ScsiTarget::control(uint32_t)
{
    return ENOTTY;
}

} // namespace devsim
