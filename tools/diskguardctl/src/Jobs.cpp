#include "Jobs.hpp"

IJob* createJob(const CLInput::SCLInput&)
{
    return nullptr;
}
