#ifndef SWDLPERIPH_ZYSATURNHDFLASHFILE_HPP
#define SWDLPERIPH_ZYSATURNHDFLASHFILE_HPP

// The HD radio module's flash job (see CZySaturnFlashFileBase).
#include <swdlperiph/ZySaturnFlashFileBase.hpp>

class CZySaturnHDFlashFile : public CZySaturnFlashFileBase
{
public:
    CZySaturnHDFlashFile(IZySWDLBaseData* dataObject, tZyUInt32 handle);
};

#endif
