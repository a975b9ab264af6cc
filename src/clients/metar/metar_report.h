// METAR reports: the stream buffer that finds them, the delimiter setting
// and the wind, temperature and altimeter groups, without the client.
#pragma once

#include <cstddef>
#include <string>

#include "consts.h"
#include "net_ds/metar.h"

constexpr size_t METAR_BUFFER = 1024; // at most METAR_BUFFER - 1 held
constexpr size_t METAR_MAX_DELIMITERS = 63;

struct METAR_stream {
    char data[METAR_BUFFER];
    size_t n = 0;
    BOOL have_start = FALSE; // data begins with "METAR "
};

// Room left for new bytes.
size_t METAR_room(const METAR_stream &s);
// Appends bytes (at most the room); beyond 512 held the oldest 512 go.
void METAR_add(METAR_stream *s, const char *bytes, size_t n);
// Cuts the next whole report (without its delimiter) out of the stream.
BOOL METAR_next_report(METAR_stream *s, const std::string &delimiters, std::string *report);
void METAR_empty(METAR_stream *s);

// Pairs of hexadecimal digits, one byte each, at most 63; an invalid
// digit counts as 0.
std::string METAR_from_hex(const char *text);
// A number, negative when it begins with "M".
double METAR_convert_number(const char *text);
// Wind, temperature, dew point and pressure of one report (start_time left
// alone), each group found by its shape; a group absent or given as slashes
// and a pressure that is not finite are missing. FALSE when no group is
// found at all.
BOOL METAR_parse(const char *report, double altitude, NET_METAR_Report *r);
