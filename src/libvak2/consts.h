// Basic types and constants shared by every structure, message and program.
#pragma once

#include <cmath>
#include <cstdint>

typedef uint8_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef char STRING;

// Fixed 32-bit forms of the platform's long, size_t and time_t, so that a
// structure has the same layout in memory as on the wire on every platform.
typedef int32_t LONG32;
typedef uint32_t ULONG32;
typedef uint32_t SIZET32;
typedef uint32_t TIME32;

// Seconds since 1970-01-01 UTC with a fractional part.
typedef double FTIME;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// The missing value of doubles in memory, messages and calculations.
#define MVC 9.999e-99
// Missing values of the other payload field types.
#define MVC_INT32 0x55555555u
#define MVC_SIZET 0xFFFFFFFFu
#define MVC_TIME 0xFFFFFFFFu
#define MVC_FTIME (-1.0)
#define MVC_FLOAT 0.0f

inline bool IS_MVC(double v) { return v == MVC; }
// A result that overflowed, or a NaN from outside, is missing: never an
// infinity on the bus or in a record.
inline double FINITE_OR_MVC(double v) { return std::isfinite(v) ? v : MVC; }

// Message flags.
#define MSGFLAG_BROADCAST 0x1u
#define MSGFLAG_SAVE 0x2u
#define MSGFLAG_PERSIST 0x4u
#define MSGFLAG_WRITE_STATE 0x8u

// Fixed end points of the station.
#define VAK_MAIN_SOCKET "/var/run/vak/.mainsocket"
#define VAK_SERIALD_SOCKET "/var/run/vak/.serialdsocket"
#define VAK_DEFAULT_TCP_PORT 8567
