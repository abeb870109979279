#ifndef SWDLJOBS_SWDLHEADUNITJOBS_HPP
#define SWDLJOBS_SWDLHEADUNITJOBS_HPP

// Registers the head unit's job classes in the job class table, the error
// job first. FlashAgent's main calls it before the first data object.
void registerSwdlHeadUnitJobs();

#endif
