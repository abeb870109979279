#ifndef SWDLPERIPH_SWDLPERIPHERALJOBS_HPP
#define SWDLPERIPH_SWDLPERIPHERALJOBS_HPP

// Registers the peripheral flashing job classes in the job class table.
// FlashAgent's main calls it before the first data object.
void registerSwdlPeripheralJobs();

#endif
