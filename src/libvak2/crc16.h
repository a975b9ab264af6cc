// CRC-16/ARC of serial protocol frames.
#pragma once

#include <cstddef>

#include "consts.h"

extern WORD g_crc16_gen_poly;
extern WORD g_crc16_table[256];

void CRC16_inittable(void);
WORD CRC16_calccrc(const BYTE *data, size_t count);
