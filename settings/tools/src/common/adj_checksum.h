#ifndef SETTINGS_TOOLS_ADJ_CHECKSUM_H
#define SETTINGS_TOOLS_ADJ_CHECKSUM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define ADJ_CRC_POLY 0x04C11DB7u
/* Bytes 0-3 hold the checksum; at least four bytes must follow. */
#define ADJ_CHECKSUM_MIN_LENGTH 8u

    /* Checksum of bytes 4 to the end; 0 for an image under 8 bytes. */
    uint32_t adj_checksum_const(const uint8_t* image, size_t length);
    uint32_t adj_checksum_built(const uint8_t* image, size_t length);
    /* Bytes 0-3, little-endian. */
    uint32_t adj_stored_checksum(const uint8_t* image);
    void adj_store_checksum(uint8_t* image, uint32_t checksum);

/* blockpeek refuses images under the header's 12 bytes. */
#define ADJ_PEEK_MIN_LENGTH 12u
    /* 0 with the value; 4 for an image under 12 bytes. */
    int adj_peek_stored_checksum(const uint8_t* image, size_t length, uint32_t* checksum);
    int adj_peek_computed_checksum(const uint8_t* image, size_t length, uint32_t* checksum);

#ifdef __cplusplus
}
#endif

#endif
