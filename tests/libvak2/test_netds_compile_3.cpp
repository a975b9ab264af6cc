// Layout checks of the control, I/O, sampler and recorder payloads: the packed
// form relies on the in-memory offsets, and peers on the text lengths.
#include <cstddef>
#include <type_traits>

#include "net_ds/ainsimple.h"
#include "net_ds/bestups.h"
#include "net_ds/brooks0254.h"
#include "net_ds/cr1000.h"
#include "net_ds/filter.h"
#include "net_ds/flask.h"
#include "net_ds/genericpid.h"
#include "net_ds/lovepid.h"
#include "net_ds/pils.h"
#include "net_ds/rawdatarec.h"
#include "net_ds/umac.h"
#include "net_ds/verticalprofile.h"
#include "net_ds/watlow.h"
#include "net_ds/z48.h"

// The operand of sizeof is not evaluated, so the null pointer is never followed. An array member
// keeps its array type here, which makes the result the length of the whole array in bytes and not
// the size of a pointer.
#define FIELD_SIZE(s, f) sizeof(static_cast<s *>(nullptr)->f)

// A variable template, used without call brackets. Both properties must hold for each listed type:
// the first makes the offsetof checks below well defined, the second allows bytewise copying.
template <typename... T>
constexpr bool all_plain = ((std::is_standard_layout_v<T> && std::is_trivially_copyable_v<T>) && ...);

// A structure left out of this list is not checked, so a new declaration in the headers above has
// to be added by hand.
static_assert(all_plain<NET_AINSIMPLE_AnalogIn, NET_AINSIMPLE_Instant, NET_AINSIMPLE_Avg, NET_AINSIMPLE_Status,
                        NET_BESTUPS_Parameters, NET_BESTUPS_Status, NET_BROOKS0254_Channels, NET_BROOKS0254_Instant,
                        NET_BROOKS0254_Avg, NET_BROOKS0254_Status, NET_CR1000_AnalogIn, NET_CR1000_DIO,
                        NET_CR1000_Instant, NET_CR1000_Avg, NET_CR1000_ErrorStatus, NET_CR1000_Status,
                        NET_CR1000_SetDO, NET_FILTER_Status, NET_FILTER_RackHeat, NET_FLASK_Info, NET_FLASK_Status,
                        NET_FLASK_StartSample, NET_GENERICPID_Setpoint, NET_GENERICPID_Params,
                        NET_GENERICPID_ControllerParams, NET_GENERICPID_Info, NET_GENERICPID_Instant,
                        NET_GENERICPID_TuningResults, NET_GENERICPID_TuningInstant, NET_GENERICPID_TuningRequest,
                        NET_GENERICPID_TuningSatus, NET_LOVEPID_Instant, NET_LOVEPID_Avg, NET_LOVEPID_Setpoints,
                        NET_LOVEPID_Error, NET_LOVEPID_Status, NET_LOVEPID_Setpoint, NET_PILS_Instant,
                        NET_PILS_Status, NET_PILS_Acquire, NET_RAWDATAREC_Info, NET_RAWDATAREC_OneLine,
                        NET_RAWDATAREC_Lines, NET_UMAC_AnalogIn, NET_UMAC_AnalogOut, NET_UMAC_DIO,
                        NET_UMAC_Instant, NET_UMAC_Avg, NET_UMAC_Status, NET_UMAC_ErrorStatus, NET_UMAC_SetAO,
                        NET_UMAC_SetDO, NET_VERTICALPROFILE_Waypoint, NET_VERTICALPROFILE_All,
                        NET_VERTICALPROFILE_SetEnabled, NET_VERTICALPROFILE_SetWaypoint, NET_WATLOW_Channels,
                        NET_WATLOW_Avg, NET_WATLOW_Status, NET_WATLOW_OneChannel, NET_Z48_Instant, NET_Z48_Avg,
                        NET_Z48_Setpoints, NET_Z48_Status, NET_Z48_Setpoint>);

// Fields of one byte on the wire must be one byte in memory.
static_assert(sizeof(BOOL) == 1 && FIELD_SIZE(NET_WATLOW_OneChannel, chan) == 1);
// These are byte counts of whole members. One four-byte value would pass as well as four one-byte
// elements, so a change of element type has to be judged separately.
static_assert(FIELD_SIZE(NET_Z48_Status, addrs) == 4 && FIELD_SIZE(NET_Z48_Status, have_comms) == 4);

// Enumerations travel as 32-bit words.
static_assert(sizeof(NET_GENERICPID_TuningState) == 4 && sizeof(NET_GENERICPID_TuningParamGenType) == 4 &&
              sizeof(NET_FLASK_FlaskState) == 4);
// The size check cannot see renumbering. Since the number itself is what travels, an enumerator
// inserted ahead of one of these would change the meaning of data exchanged with a peer that keeps
// the old numbering.
static_assert(GENERICPID_UPWARD == 6 && GENERICPID_TUNE_ZN_P == 4 && FLASK_PRESSURIZE_FLASK == 3);

// Text lengths, terminator included.
static_assert(FIELD_SIZE(NET_LOVEPID_Error, error) == 128);
// At most 63 characters and the terminator, half of the 128-byte text checked just above.
static_assert(FIELD_SIZE(NET_CR1000_ErrorStatus, error) == 64);
static_assert(FIELD_SIZE(NET_GENERICPID_Info, chan_pv) == 32 && FIELD_SIZE(NET_GENERICPID_Info, chan_out) == 32);
static_assert(FIELD_SIZE(NET_FLASK_Status, sernum) == 32);
static_assert(FIELD_SIZE(NET_PILS_Instant, mode) == 64 && FIELD_SIZE(NET_PILS_Instant, error) == 64);
// The shortest text here: seven characters and the terminator.
static_assert(FIELD_SIZE(NET_VERTICALPROFILE_SetWaypoint, name) == 8);
static_assert(FIELD_SIZE(NET_VERTICALPROFILE_All, last_task) == 32);
// 255 characters of a line fit beside the terminator.
static_assert(FIELD_SIZE(NET_RAWDATAREC_Info, portname) == 64 && FIELD_SIZE(NET_RAWDATAREC_OneLine, line) == 256);

// Natural alignment, no packing: the offsets the descriptions will carry.
static_assert(offsetof(NET_UMAC_AnalogIn, n_ch) == 496 && offsetof(NET_UMAC_AnalogIn, temp) == 504 &&
              sizeof(NET_UMAC_AnalogIn) == 520);
// 8 + 2 * 520 puts analog_out at 1048, which leaves 24 bytes up to the end at 1072. If the analog
// input structure changes size, this check fails along with the one above.
static_assert(offsetof(NET_UMAC_Instant, analog_out) == 8 + 2 * 520 && sizeof(NET_UMAC_Instant) == 1072);
// 8 + 560 + 8 = 576 bytes; the two 280-byte blocks are followed by 8 more bytes.
static_assert(sizeof(NET_CR1000_AnalogIn) == 280 && sizeof(NET_CR1000_Instant) == 8 + 2 * 280 + 8);
// Between the two offsets lie 512 bytes, the space of four 128-byte texts, and 8 bytes follow. A
// structure's size is a multiple of its alignment, and 524 is not divisible by 8, so no member
// with 8-byte alignment can be added without changing the size.
static_assert(offsetof(NET_LOVEPID_Status, error) == 4 && offsetof(NET_LOVEPID_Status, addrs) == 516 &&
              sizeof(NET_LOVEPID_Status) == 524);
// The last offset, 88, leaves 8 bytes to the end. Fixing inner offsets as well as the size reveals
// members that were reordered without changing the total.
static_assert(offsetof(NET_FILTER_Status, current_filter) == 4 && offsetof(NET_FILTER_Status, time_started) == 8 &&
              offsetof(NET_FILTER_Status, V_bypass) == 88 && sizeof(NET_FILTER_Status) == 96);
// 8 + 288 = 296 bytes: fill_times begins right after the first 8 bytes.
static_assert(offsetof(NET_FLASK_Info, fill_times) == 8 && sizeof(NET_FLASK_Info) == 8 + 3 * 96);
// From param_gen to the end are 8 bytes. If the member is a 4-byte enumeration, the other four are
// what rounds the size up to a multiple of 8.
static_assert(offsetof(NET_GENERICPID_TuningRequest, param_gen) == 40 &&
              sizeof(NET_GENERICPID_TuningRequest) == 48);
// The offset 64 equals the combined length of the two 32-byte channel texts checked above, so
// lengthening either one affects this check too.
static_assert(sizeof(NET_GENERICPID_ControllerParams) == 72 && offsetof(NET_GENERICPID_Info, params) == 64);
static_assert(offsetof(NET_PILS_Instant, T_tip) == 200 && offsetof(NET_PILS_Instant, tip_pos) == 228 &&
              sizeof(NET_PILS_Instant) == 240);
// From enabled to last_task_time are 40 bytes: the 32 of the last_task text and 8 more.
static_assert(offsetof(NET_VERTICALPROFILE_All, enabled) == 48 &&
              offsetof(NET_VERTICALPROFILE_All, last_task_time) == 88 && sizeof(NET_VERTICALPROFILE_All) == 96);
// Each line takes 264 bytes, 256 for the text and 8 for the rest, so four lines make 1056.
static_assert(sizeof(NET_RAWDATAREC_Lines) == 4 * 264);
static_assert(offsetof(NET_BESTUPS_Parameters, ready) == 96 && sizeof(NET_BESTUPS_Parameters) == 104);
// The second check gives 8 + 1040 = 1048 bytes.
static_assert(sizeof(NET_Z48_Setpoint) == 16 && sizeof(NET_AINSIMPLE_Instant) == 8 + 2 * 520);
