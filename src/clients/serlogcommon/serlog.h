// What the raw line recorder and the generic serial logger share: their
// "Config;" keys, the escapes of the strings they send, the record form of
// a line, the reads of one pass and the pause between passes. Both run on
// the skeleton's port form with a comms state that never drops.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "client.h"
#include "conf.h"

struct SERLOG_config {
    BOOL use_burst_timeout;
    double read_timeout;
    int lines_per_burst;
    double sleep_time;
    size_t read_buffer_size; // terminator included; 0: nothing is read
};

void SERLOG_read_config(CONF_node *local, SERLOG_config *c);
// "\n", "\r" and "\t" become their characters; every other backslash stays.
void SERLOG_unescape(char *s);
// The non-empty values of the children of local's key, escaped, in order.
std::vector<std::string> SERLOG_strings(CONF_node *local, const char *key);
// A line with a comma or a double quote becomes one quoted field (quotes
// doubled), cut to fit size bytes with the terminator; others stay.
void SERLOG_record_form(char *buf, size_t size);
// Up to lines_per_burst lines from the instrument port into buf (at most
// read_buffer_size - 1 characters each), each handed to fn; stops at the
// first read that brings nothing.
void SERLOG_read_lines(const SERLOG_config *c, char *buf, void (*fn)(const char *line));
// The pause after a pass: the configured sleep, else a short idle wait when
// a pass does nothing that paces it.
void SERLOG_set_pause(CLIENT_def *def, const SERLOG_config *c, BOOL idle);
// The device part of a port string as the parser gives it (a network
// port's whole string), cut to sz - 1; "" when it does not parse.
void SERLOG_port_name(const char *port, char *out, size_t sz);
// start_comms of both: there is no comms state to establish.
BOOL SERLOG_start_comms(void);
