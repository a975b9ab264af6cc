// Byte-order reversal.
#pragma once

#include <cstdint>

#include "consts.h"

int16_t PORT_SwapBytesS(int16_t v);
uint16_t PORT_SwapBytesUS(uint16_t v);
int32_t PORT_SwapBytesI(int32_t v);
uint32_t PORT_SwapBytesUI(uint32_t v);
LONG32 PORT_SwapBytesL(LONG32 v);
ULONG32 PORT_SwapBytesUL(ULONG32 v);
float PORT_SwapBytesF(float v);
double PORT_SwapBytesD(double v);
// Reverses the value in place; a null pointer is accepted and ignored, so an optional value needs
// no test first.
void PORT_SwapBytesIPF(float *v);
void PORT_SwapBytesIPD(double *v);
