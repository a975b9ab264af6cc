// Shared I/O variables: named real and digital channel values exchanged by
// broadcast. A reading program keeps a registry filled from the bus; a
// publishing program sends its calibrated, averaged real inputs; a setter
// broadcasts outputs by name and remembers them, so that an executor that
// starts late can ask for them again.
#pragma once

#include "avg.h"
#include "conf.h"
#include "consts.h"
#include "ll.h"
#include "log.h"
#include "net_ds/io.h"
#include "physunits.h"
#include "vakmsg.h"

#define IO_NAME_SIZE 32
#define IO_BATCH_REAL 64
#define IO_BATCH_DIGITAL 32

struct IO_var_real {
    char name[IO_NAME_SIZE];
    double val;
    double avg;
    double runningavg;
    char clname[IO_NAME_SIZE];
};

struct IO_var_digital {
    char name[IO_NAME_SIZE];
    BOOL val;
    char clname[IO_NAME_SIZE];
};

struct IO_var_real_out {
    char name[IO_NAME_SIZE];
    double val;
};

struct IO_var_digital_out {
    char name[IO_NAME_SIZE];
    BOOL val;
};

extern LL_TYPE g_io_real;
extern LL_TYPE g_io_digital;
extern LL_TYPE g_io_real_out;
extern LL_TYPE g_io_digital_out;

// name, parameter, where the raw value goes; TRUE when one was produced.
typedef BOOL (*IO_get_real)(const char *name, void *pd, double *val);
// calibrated value, output name, parameter.
typedef void (*IO_set_real)(double val, const char *name, void *pd);

struct IO_real_input_var {
    char name[IO_NAME_SIZE];
    PHYSUNITS_poly cal;
    double val;
    BOOL in_updated;
    BOOL ra_updated;
    AVG_shifting avg;
    const char *deffmt;
    IO_get_real get;
    void *pd;
};
typedef LL_TYPE IO_real_input_def;

struct IO_define_real_input_in {
    const char *name;
    const char *channel;
};
struct IO_define_real_input_out {
    BOOL valid;
    IO_get_real get;
    void *get_pd;
    const char *def_fmt;
};
typedef void (*IO_define_real_input)(const IO_define_real_input_in *in, IO_define_real_input_out *out);

struct IO_real_output_var {
    char name[IO_NAME_SIZE];
    PHYSUNITS_poly cal;
    IO_set_real set;
    void *pd;
};
typedef LL_TYPE IO_real_output_def;

struct IO_define_real_output_in {
    const char *name;
    const char *channel;
};
struct IO_define_real_output_out {
    BOOL valid;
    IO_set_real set;
    void *set_pd;
};
typedef void (*IO_define_real_output)(const IO_define_real_output_in *in, IO_define_real_output_out *out);

// Registry.
BOOL IO_init(void);
void IO_cleanup(void);
void IO_register_link(VAKMSG_link *lnk);
double IO_lookup(const char *name);
double IO_lookup_avg(const char *name);
double IO_lookup_runningavg(const char *name);
BOOL IO_lookup_digital(const char *name);
DWORD IO_digital_in(const char *chans);
// The registry handler itself, for programs and tests that feed it.
void IO_message_proc(VAKMSG_proc_msg *pm, VAKMSG_link *lnk);

// Outputs.
void IO_set(VAKMSG_link *lnk, const char *name, double val);
void IO_set_digital(VAKMSG_link *lnk, const char *chans, DWORD val, DWORD mask);
void IO_request_resend_real(VAKMSG_link *lnk);
void IO_request_resend_digital(VAKMSG_link *lnk);

// Real inputs of a publishing program.
void IO_real_input_init(IO_real_input_def *inputs);
void IO_real_input_build(IO_real_input_def *inputs, CONF_node *tree, IO_define_real_input def,
                         const LOG_map_defn *lmd_base, LOG_map_defn **lmd_out, const char *lrd_base, char **lrd_out);
void IO_real_input_update(IO_real_input_def *inputs, LOG_avg_control *lac);
void IO_real_input_clear_avg(IO_real_input_def *inputs);
void IO_real_input_send_instant(IO_real_input_def *inputs, VAKMSG_link *lnk);
void IO_real_input_send_avg(IO_real_input_def *inputs, VAKMSG_link *lnk, FTIME curtime);
void IO_real_input_delete(IO_real_input_def *inputs);

// Real outputs of an executing program.
void IO_real_output_init(IO_real_output_def *outputs);
void IO_real_output_build(IO_real_output_def *outputs, CONF_node *tree, IO_define_real_output def);
// outputs must outlive the link's processing.
void IO_real_output_register_link(IO_real_output_def *outputs, VAKMSG_link *lnk);
void IO_real_output_update(IO_real_output_def *outputs, const NET_IO_Real *req);
void IO_real_output_delete(IO_real_output_def *outputs);
