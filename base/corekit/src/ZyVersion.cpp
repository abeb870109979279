/*
 * Holds one shared version 0, 0, 0 as the invalid value.
 */
#include <corekit/ZyVersion.hpp>

const CZyVersion CZyVersion::invalid(0, 0, 0);

const CZyVersion& CZyVersion::invalidVersion()
{
    return invalid;
}
