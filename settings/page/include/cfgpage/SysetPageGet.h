/* The settings page reader.
 *
 * A process attaches the shared settings page and its access object once,
 * calls SysetPageGetSh_update whenever it wants newer values (the page is
 * copied, under the access object's read lock, only when the writer's change
 * id moved) and reads items by id from its private copy; reads never touch
 * shared memory. Item ids: kind in bits 31-30 (00 coding data group, 01
 * coding function, 10 adjust-block field, 11 key). */
#ifndef CFGPAGE_SYSETPAGEGET_H
#define CFGPAGE_SYSETPAGEGET_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef enum SysetPageGet_EResult
    {
        SYSETPAGEGET_OK = 0,
        SYSETPAGEGET_INVALID_ID = 1,            /* no page entry for the item */
        SYSETPAGEGET_NOT_VALUE = 2,             /* longer than 4 bytes */
        SYSETPAGEGET_PAGE_VERSION_MISMATCH = 3, /* image version not 1, or no page read yet */
        SYSETPAGEGET_ITEM_VERSION_MISMATCH = 4,
        SYSETPAGEGET_ERROR_ATTACH_SHMEM = 5,
        SYSETPAGEGET_ERROR_ATTACH_SHACC = 6,
        SYSETPAGEGET_LOCK_TIMEOUT = 7,       /* also: the last writer died while writing */
        SYSETPAGEGET_ERROR_INIT_SYSPAGE = 8, /* the copied image is not valid */
        SYSETPAGEGET_INVALID_SIZE = 9,
        SYSETPAGEGET_INCONVERTIBLE = 10,
        SYSETPAGEGET_UNKNOWN = 11 /* bad argument, not attached, reader lock failed */
    } SysetPageGet_EResult;

    /* "OK", "INVALID_ID", ...; "UNKNOWN" for codes outside the table. */
    const char* SysetPageGet_resultName(int result);

    /* ---- locked functions for application use (any thread) ---- */
    SysetPageGet_EResult SysetPageGetSh_attach(const char* pagePath, const char* lockPath);
    SysetPageGet_EResult SysetPageGetSh_update(void);
    SysetPageGet_EResult SysetPageGetSh_getValue(uint32_t id, uint16_t version, uint32_t* value);
    SysetPageGet_EResult SysetPageGetSh_getBuffer(uint32_t id, uint16_t version, uint8_t* destination, uint32_t size,
                                                  uint32_t* length);
    SysetPageGet_EResult SysetPageGetSh_getDataVersion(uint32_t id, uint16_t* version);
    SysetPageGet_EResult SysetPageGetSh_getLookupTable(uint16_t* size, const uint8_t** table);
    /* attr[0] change id, attr[1] time stamp of the access object. */
    SysetPageGet_EResult SysetPageGetSh_getChangeAttr(uint32_t attr[2]);
    SysetPageGet_EResult SysetPageGetSh_getMappedCbBuffer(uint32_t id, uint16_t version, uint8_t* destination,
                                                          uint32_t size, uint32_t* length);
    SysetPageGet_EResult SysetPageGetSh_getMappedCbValue(uint32_t id, uint16_t version, uint32_t* value);
    /* The next attach maps the page and its access object again. */
    void SysetShAcc_resetAttachStatus(void);

    /* ---- unlocked functions on a page image of 8192 bytes ---- */
    SysetPageGet_EResult SysetPageGet_init(const uint8_t* image);
    SysetPageGet_EResult SysetPageGet_getValue(uint32_t id, uint16_t version, uint32_t* value);
    SysetPageGet_EResult SysetPageGet_getBuffer(uint32_t id, uint16_t version, uint8_t* destination, uint32_t size,
                                                uint32_t* length);
    SysetPageGet_EResult SysetPageGet_getDataVersion(uint32_t id, uint16_t* version);
    SysetPageGet_EResult SysetPageGet_getLookupTable(uint16_t* size, const uint8_t** table);
    SysetPageGet_EResult SysetPageGet_getValue_internal(const uint8_t* image, uint32_t id, uint16_t version,
                                                        uint32_t* value);
    SysetPageGet_EResult SysetPageGet_getBuffer_internal(const uint8_t* image, uint32_t id, uint16_t version,
                                                         const uint8_t** value, uint32_t* length);

    /* ---- the coding mapping (libcfgcoding), on the current image ---- */
    SysetPageGet_EResult SysetPageGet_getMappedCbBuffer(uint32_t id, uint16_t version, uint8_t* destination,
                                                        uint32_t size, uint32_t* length);
    SysetPageGet_EResult SysetPageGet_getMappedCbValue(uint32_t id, uint16_t version, uint32_t* value);

#ifdef __cplusplus
}
#endif
#endif
