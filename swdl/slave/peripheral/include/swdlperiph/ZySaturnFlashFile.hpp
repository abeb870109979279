#ifndef SWDLPERIPH_ZYSATURNFLASHFILE_HPP
#define SWDLPERIPH_ZYSATURNFLASHFILE_HPP

// The DMB radio module's flash job (see CZySaturnFlashFileBase).
#include <swdlperiph/ZySaturnFlashFileBase.hpp>

class CZySaturnFlashFile : public CZySaturnFlashFileBase
{
public:
    CZySaturnFlashFile(IZySWDLBaseData* dataObject, tZyUInt32 handle);
};

#endif
