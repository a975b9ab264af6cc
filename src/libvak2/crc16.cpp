/*
 * Computes a CRC-16 that starts from zero and takes one table lookup per byte; CRC16_inittable
 * must run first, and again whenever g_crc16_gen_poly changes.
 */
#include "crc16.h"

WORD g_crc16_gen_poly = 0xA001;
WORD g_crc16_table[256];

void CRC16_inittable(void)
{
    for (unsigned i = 0; i < 256; i++) {
        WORD v = (WORD)i;
        for (int b = 0; b < 8; b++)
            v = (v & 1) ? (WORD)((v >> 1) ^ g_crc16_gen_poly) : (WORD)(v >> 1);
        g_crc16_table[i] = v;
    }
}

WORD CRC16_calccrc(const BYTE *data, size_t count)
{
    WORD crc = 0;
    for (size_t i = 0; i < count; i++)
        crc = (WORD)(g_crc16_table[(data[i] ^ crc) & 0xFF] ^ (crc >> 8));
    return crc;
}
