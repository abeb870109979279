#include "CHelperFunctions.h"

int32_t CHelperFunctions::mVerbosity = 0;
int32_t CHelperFunctions::mTerminationTime = 0;
int32_t CHelperFunctions::mToolId = 0;
