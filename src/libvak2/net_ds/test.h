// Test payloads: no program sends them, but every field type occurs here.
#pragma once

#include "netds_decl.h"

struct NET_TEST_MsgTest1 {
    int i; // test value
};

struct NET_TEST_MsgTest2 {
    int i[16384]; // the largest array of the catalogue
};

struct NET_TEST_Test1 {
    BOOL b;             // truth value
    char c;             // character
    BYTE by;            // byte
    short s;            // signed 16-bit
    unsigned short us;  // unsigned 16-bit
    int i;              // signed 32-bit
    unsigned int ui;    // unsigned 32-bit
    LONG32 l;           // long
    ULONG32 ul;         // unsigned long
    SIZET32 st;         // size
    TIME32 t;           // whole seconds
    FTIME ft;           // fractional seconds
    double d;           // double
    float f;            // float
};

struct NET_TEST_Test2 {
    BOOL b[64];            // truth values
    char c[64];            // characters
    BYTE by[64];           // bytes
    short s[64];           // signed 16-bit
    unsigned short us[64]; // unsigned 16-bit
    int i[64];             // signed 32-bit
    unsigned int ui[64];   // unsigned 32-bit
    LONG32 l[64];          // long
    ULONG32 ul[64];        // unsigned long
    SIZET32 st[64];        // size
    TIME32 t[64];          // whole seconds
    FTIME ft[64];          // fractional seconds
    double d[64];          // double
    float f[64];           // float
};

struct NET_TEST_Test3 {
    STRING s1[8];    // short text
    STRING s2[1024]; // long text
    STRING s3[64];   // text
};

struct NET_TEST_Test4a {
    NET_TEST_Test3 one[2]; // nested texts
    NET_TEST_Test2 two[4]; // nested arrays
};

struct NET_TEST_Test4 {
    NET_TEST_Test1 one;     // nested scalars
    NET_TEST_Test2 two;     // nested arrays
    NET_TEST_Test4a three;  // nested nesting
    NET_TEST_Test2 four[8]; // nested arrays
};

struct NET_TEST_Test5 {
    NET_TEST_Test3 t3;     // nested texts
    BOOL b;                // truth value
    float f[8];            // float array
    NET_TEST_Test4a fa[2]; // nested nesting
    unsigned int ui;       // unsigned 32-bit
};
