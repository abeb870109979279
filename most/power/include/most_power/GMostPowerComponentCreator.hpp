#ifndef MOST_POWER_GMOSTPOWERCOMPONENTCREATOR_HPP
#define MOST_POWER_GMOSTPOWERCOMPONENTCREATOR_HPP

// The component creator of "MOSTPower".
class CZyComponent;

namespace mostpower
{
// The power component with the program's power configuration, which the
// component owns and deletes with itself.
CZyComponent* createPowerComponent();
} // namespace mostpower

#endif
