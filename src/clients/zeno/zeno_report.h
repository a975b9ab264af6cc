// The Zeno logger's report line, its time rounding and the two export
// lines, without the client.
#pragma once

#include <cstddef>

#include "consts.h"
#include "net_ds/zeno.h"

// The report before the first: values missing, times -1.
void ZENO_clear(NET_ZENO_Report *r);
// Values of fields 6 to 31, flags and gps_time into r (the times of the
// previous report and time_offset are left alone); *when is the logger's
// report time. FALSE for a malformed date, time or field.
BOOL ZENO_parse(const char *line, NET_ZENO_Report *r, FTIME *when);
// when, moved to the nearest multiple of the time base within 5 s of it.
FTIME ZENO_round(FTIME when, double timebase);
// The set-time command for t (UTC).
void ZENO_time_command(FTIME t, char *out, size_t sz);
// The air temperature of the exports: rtd2m, else va_t, else tsl_t.
double ZENO_air_temp(const NET_ZENO_Report &r);
// va_rh, else the humidity from the air temperature and tsl_td.
double ZENO_humidity(const NET_ZENO_Report &r);
// The export line (File1 imperial, else File2 metric) of r at time t.
void ZENO_export_line(const NET_ZENO_Report &r, FTIME t, BOOL imperial, char *out, size_t sz);
