// The job of a parsed command, if the command has one.
#pragma once

#include "CLInput.hpp"
#include "JobControl.hpp"

// Null for the drive commands and for a command without a job.
IJob* createJob(const CLInput::SCLInput& input);
