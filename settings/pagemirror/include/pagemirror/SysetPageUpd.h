/* The settings page writer: maps the shared page and its access object and
 * writes a whole page image under the write lock, raising the change id.
 * One writer per process (process-wide mappings, one thread at a time). */
#ifndef PAGEMIRROR_SYSETPAGEUPD_H
#define PAGEMIRROR_SYSETPAGEUPD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /* Replaces earlier mappings. 0 attached; 1 the page cannot be opened or
     * mapped (missing, or shorter than 8192 bytes; never created here); 2 the
     * access object cannot be attached; 6 no page name. */
    int SysetPageUpd_attachShMemInternal(const char* pageName, const char* lockName);

    /* 0 written; 1 page not attached; 2 access object not attached; 3 the write
     * lock could not be taken; 4 the unlock failed (the page was written); 5 the
     * image is larger than 8192 bytes (nothing written); 6 no image. */
    int SysetPageUpd_write(const uint8_t* image);

    /* Creates the page as 8192 zero bytes, mode 0640, when it is absent; an
     * existing page is left alone. 0 created, 1 present already, -1 failed. */
    int SysetPageUpd_createPage(const char* pageName);

#ifdef __cplusplus
}
#endif
#endif
