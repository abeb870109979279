/* The register and GPIO access that libvidin-adv7481 exports beside the
 * capture interface. Register maps are open descriptors of the platform's
 * I2C driver nodes; every call answers 0 or an errno. */
#ifndef ADV7481_ADV7481_H
#define ADV7481_ADV7481_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define ADV7481_BLOCK_MAX 512

    int adv7481_wr(int fd, uint8_t reg, uint8_t value);
    int adv7481_rd(int fd, uint8_t reg, uint8_t* value);
    /* At most ADV7481_BLOCK_MAX bytes, else EINVAL. */
    int adv7481_block_wr(int fd, uint8_t reg, const uint8_t* data, size_t n);
    int adv7481_block_rd(int fd, uint8_t reg, uint8_t* data, size_t n);

    /* Maps GPIO bank 8, its pad configuration and its clock control. */
    int gpio_init(void);
    /* Pin 9 (INT1): GPIO input with high-level interrupt detection. */
    int gpio_init_intrq(void);
    void gpio_fini(void);

#ifdef __cplusplus
}
#endif
#endif
