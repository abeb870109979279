/* The settings defaults: size, data version and default bytes of every
 * settings item id the unit knows.
 *
 * The table comes from the file named by SYSET_DEFAULTS_FILE when it is set,
 * else a built-in table holds the adjust block 0x800007F4 (2036 bytes,
 * version 2), the 79 settings keys (version 0) and the 19 coding data groups
 * (version 0x0600), all defaulting to zero bytes. A coding function or an
 * adjust-block field is known when it lies inside its known group or block;
 * its default is the part of the group's or block's default it covers.
 *
 * File format, one item per line ('#' starts a comment):
 *   <id> <size> <data version> <default bytes in hex, or -> <valid 0|1>
 * for example "0xF0004102 2 0 0100 1". A line that does not parse is
 * reported on standard error and skipped. */
#ifndef SYSETDEFAULTS_SYSETDEFAULTS_H
#define SYSETDEFAULTS_SYSETDEFAULTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /* Bytes of the item's value; 0 for an unknown id. */
    uint32_t sysetDefaults_getSizeById(uint32_t id);
    /* The data version the unit's software was built for; 0 for an unknown id. */
    uint16_t sysetDefaults_getDataVersionById(uint32_t id);
    /* 0 with a pointer to the default bytes and their length; 1 when there is no
     * default for the id; 2 for a null pointer argument. flags must be 0. */
    int sysetDefaults_getBuffer(uint32_t id, const uint8_t** data, uint32_t* length, uint32_t flags);
    /* 1 when the id names an item of the unit, else 0. */
    int sysetDefaults_isValidId(uint32_t id);
    /* Reads the table again, from SYSET_DEFAULTS_FILE as it is set now. Earlier
     * pointers of sysetDefaults_getBuffer become invalid: only while no other
     * thread uses the defaults (a test that changed the file). */
    void sysetDefaults_reload(void);

#ifdef __cplusplus
}
#endif
#endif
