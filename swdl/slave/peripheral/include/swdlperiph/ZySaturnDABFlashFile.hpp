#ifndef SWDLPERIPH_ZYSATURNDABFLASHFILE_HPP
#define SWDLPERIPH_ZYSATURNDABFLASHFILE_HPP

// The DAB radio module's flash job (see CZySaturnFlashFileBase).
#include <swdlperiph/ZySaturnFlashFileBase.hpp>

class CZySaturnDABFlashFile : public CZySaturnFlashFileBase
{
public:
    CZySaturnDABFlashFile(IZySWDLBaseData* dataObject, tZyUInt32 handle);
};

#endif
