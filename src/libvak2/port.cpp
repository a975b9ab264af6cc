/*
 * Turns values between big-endian and little-endian order with one template that swaps bytes from
 * both ends inward; the typed functions instantiate it.
 */
#include "port.h"

#include <cstring>

namespace {

// Reverses the bytes of any value through its representation.
template <typename T> T reversed(T v)
{
    // Working on a byte copy made with memcpy keeps within the aliasing rules; T must be trivially
    // copyable. 0x12345678 becomes 0x78563412.
    unsigned char b[sizeof(T)];
    memcpy(b, &v, sizeof b);
    for (size_t i = 0; i < sizeof b / 2; i++) {
        unsigned char t = b[i];
        b[i] = b[sizeof b - 1 - i];
        b[sizeof b - 1 - i] = t;
    }
    memcpy(&v, b, sizeof b);
    return v;
}

} // namespace

int16_t PORT_SwapBytesS(int16_t v) { return reversed(v); }
uint16_t PORT_SwapBytesUS(uint16_t v) { return reversed(v); }
int32_t PORT_SwapBytesI(int32_t v) { return reversed(v); }
uint32_t PORT_SwapBytesUI(uint32_t v) { return reversed(v); }
LONG32 PORT_SwapBytesL(LONG32 v) { return reversed(v); }
ULONG32 PORT_SwapBytesUL(ULONG32 v) { return reversed(v); }
float PORT_SwapBytesF(float v) { return reversed(v); }
double PORT_SwapBytesD(double v) { return reversed(v); }

void PORT_SwapBytesIPF(float *v)
{
    if (v)
        *v = reversed(*v);
}

void PORT_SwapBytesIPD(double *v)
{
    if (v)
        *v = reversed(*v);
}
