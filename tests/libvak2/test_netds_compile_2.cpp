// Layout checks of the payload declarations of the absorption, control,
// console and particle/gas/meteorological groups. The packing copies these
// structures field by field at the offsets the compiler gives them, so they
// must stay plain data with the exact text and array lengths that travel.
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "net_ds/ae33.h"
#include "net_ds/aethalometer.h"
#include "net_ds/caps.h"
#include "net_ds/ccn.h"
#include "net_ds/cpc_3010.h"
#include "net_ds/cpc_3022.h"
#include "net_ds/cpc_3703.h"
#include "net_ds/cpc_3775.h"
#include "net_ds/cpc_3781.h"
#include "net_ds/cpc_3783.h"
#include "net_ds/cpc_bmi1710.h"
#include "net_ds/cpc_pulse.h"
#include "net_ds/dispaggregator.h"
#include "net_ds/ecoc.h"
#include "net_ds/gps.h"
#include "net_ds/grimm.h"
#include "net_ds/humidograph.h"
#include "net_ds/hygrometer.h"
#include "net_ds/lasair.h"
#include "net_ds/maap.h"
#include "net_ds/message.h"
#include "net_ds/metar.h"
#include "net_ds/ozonemon.h"
#include "net_ds/pax.h"
#include "net_ds/common.h"
#include "net_ds/cutpoints.h"
#include "net_ds/psap.h"
#include "net_ds/psap3.h"
#include "net_ds/pwd22.h"
#include "net_ds/sems.h"
#include "net_ds/tdl.h"
#include "net_ds/tsitmf.h"
#include "net_ds/velk3w.h"
#include "net_ds/velocicalc.h"
#include "net_ds/zeno.h"

namespace {

// Standard layout makes offsetof well defined for a type, and trivial copyability allows its bytes
// to be copied with memcpy. The fold joins the checks with &&, so a single unsuitable type makes
// the result false.
template <typename... T>
constexpr bool all_plain_data()
{
    return ((std::is_standard_layout_v<T> && std::is_trivially_copyable_v<T>) && ...);
}

// The list is kept by hand: a new structure in one of these headers is not checked until it is
// named here. The assertion yields one result for the whole list, so when it fails, halving the
// list is a quick way to find the type at fault.
static_assert(all_plain_data<
    NET_AE33_Reading,
    NET_AE33_Instant,
    NET_AE33_Status,
    NET_AETHALOMETER_Report,
    NET_AETHALOMETER_Status,
    NET_CAPS_Reading,
    NET_CAPS_Instant,
    NET_CAPS_Zero,
    NET_CAPS_ZeroSchedule,
    NET_CAPS_Status,
    NET_CCN_Avg,
    NET_CCN_Instant,
    NET_CCN_Scanning,
    NET_CCN_DMTModelResults,
    NET_CCN_Status,
    NET_CPC_3010_Avg,
    NET_CPC_3010_Instant,
    NET_CPC_3010_Status,
    NET_CPC_3022_Avg,
    NET_CPC_3022_Instant,
    NET_CPC_3022_Status,
    NET_CPC_3703_Avg,
    NET_CPC_3703_Instant,
    NET_CPC_3703_Status,
    NET_CPC_3775_Avg,
    NET_CPC_3775_Instant,
    NET_CPC_3775_Status,
    NET_CPC_3781_Avg,
    NET_CPC_3781_Instant,
    NET_CPC_3781_Status,
    NET_CPC_3783_Avg,
    NET_CPC_3783_Instant,
    NET_CPC_3783_Status,
    NET_CPC_BMI1710_Reading,
    NET_CPC_BMI1710_Instant,
    NET_CPC_BMI1710_Status,
    NET_CPC_Pulse_Avg,
    NET_CPC_Pulse_Instant,
    NET_CPC_Pulse_Status,
    NET_DISPAGGREGATOR_One,
    NET_DISPAGGREGATOR_All,
    NET_ECOC_Report,
    NET_ECOC_Status,
    NET_GPS_Fixinfo,
    NET_GPS_Status,
    NET_GPS_WaypointDef,
    NET_GPS_AllWaypointInfo,
    NET_GPS_WaypointStatus,
    NET_GPS_AllWaypointStatus,
    NET_GRIMM_Avg,
    NET_GRIMM_Instant,
    NET_GRIMM_Info,
    NET_GRIMM_Status,
    NET_HUMIDOGRAPH_Setpoint,
    NET_HUMIDOGRAPH_Status,
    NET_HUMIDOGRAPH_Scanning,
    NET_HYGROMETER_Avg,
    NET_HYGROMETER_Instant,
    NET_HYGROMETER_Status,
    NET_LASAIR_Avg,
    NET_LASAIR_Instant,
    NET_LASAIR_Info,
    NET_LASAIR_Status,
    NET_MAAP_Report,
    NET_MAAP_Filter,
    NET_MAAP_Status,
    NETDS_MESSAGE_OneMessage,
    NET_METAR_Report,
    NET_METAR_Status,
    NET_OZONEMON_Reading,
    NET_OZONEMON_Instant,
    NET_OZONEMON_Zero,
    NET_OZONEMON_Status,
    NET_PAX_Reading,
    NET_PAX_Instant,
    NET_PAX_Zero,
    NET_PAX_Status,
    NET_COMMON_PSAP_Shared,
    NET_COMMON_PSAP_Avg,
    NET_COMMON_PSAP_Instant,
    NET_COMMON_CNC_Instant,
    NET_COMMON_CNC_Avg,
    NET_CUTPOINTS_Cutpoint,
    NET_CUTPOINTS_Scanning,
    NET_PSAP_Instant,
    NET_PSAP_Avg,
    NET_PSAP_FilterInfo,
    NET_PSAP_FilterStatus,
    NET_PSAP_Status,
    NET_PSAP3_Instant,
    NET_PSAP3_Avg,
    NET_PSAP3_FilterInfo,
    NET_PSAP3_FilterStatus,
    NET_PSAP3_Status,
    NET_PWD22_Report,
    NET_PWD22_Status,
    NET_SEMS_Bins,
    NET_SEMS_Info,
    NET_SEMS_Status,
    NET_TDL_Avg,
    NET_TDL_Instant,
    NET_TDL_Status,
    NET_TSITMF_Avg,
    NET_TSITMF_Instant,
    NET_TSITMF_Status,
    NET_VELK3W_Intensities,
    NET_VELK3W_Avg,
    NET_VELK3W_Instant,
    NET_VELK3W_FilterStatus,
    NET_VELK3W_Status,
    NET_VELOCICALC_Avg,
    NET_VELOCICALC_Instant,
    NET_VELOCICALC_Status,
    NET_ZENO_Report,
    NET_ZENO_Status>());

// Scalars have the wire size of their type.
static_assert(sizeof(BOOL) == 1 && sizeof(BYTE) == 1 && sizeof(WORD) == 2);
// The two time types differ in width, 4 bytes against 8, so exchanging one for the other in a
// declaration changes the layout of the structure around it.
static_assert(sizeof(DWORD) == 4 && sizeof(TIME32) == 4 && sizeof(FTIME) == 8);
// One byte for the whole structure: there is no padding, and a second member could not be added
// without failing here.
static_assert(sizeof(NET_CUTPOINTS_Scanning) == 1);
static_assert(sizeof(NET_HUMIDOGRAPH_Scanning) == 1);
static_assert(sizeof(NET_CUTPOINTS_Cutpoint) == 4);
// sizeof accepts a non-static member named through its class, because the operand is not evaluated
// and no object is needed. Four bytes here exclude the 8-byte FTIME.
static_assert(sizeof(NET_PSAP3_FilterInfo::filter_time) == 4);
static_assert(sizeof(NET_VELK3W_FilterStatus::velk_time) == 4);

// Text lengths include the terminator.
static_assert(sizeof(NET_VELK3W_FilterStatus::serial_number) == 16);
// Room for 31 characters and the terminator.
static_assert(sizeof(NET_DISPAGGREGATOR_All::station) == 32);
// The longest text is 2047 characters. Changing the array length changes the size of the structure
// and moves whatever follows it.
static_assert(sizeof(NETDS_MESSAGE_OneMessage::contents) == 2048);
static_assert(sizeof(NET_GPS_WaypointDef::name) == 16);
// Four characters and the terminator. An odd length like this may be followed by padding, which is
// why the field is measured and not the whole structure.
static_assert(sizeof(NET_PWD22_Report::nws_code) == 5);

// Array lengths and nested structures.
static_assert(sizeof(NET_VELK3W_Intensities) == (4 * 10 + 3 * 8) * sizeof(double));
// The total above is 64 doubles, or 512 bytes, and would stay the same if one array grew while
// another shrank by as much. Measuring single arrays here and on the next line catches such a
// shift.
static_assert(sizeof(NET_VELK3W_Instant::IgD) == 10 * sizeof(double));
static_assert(sizeof(NET_VELK3W_Instant::IngR) == 8 * sizeof(double));
static_assert(sizeof(NET_COMMON_PSAP_Shared) == 3 * sizeof(double));
// 8 + 2 * 24 = 56 bytes: the time and the two shared blocks leave no gap, and no room for a
// further member.
static_assert(sizeof(NET_COMMON_PSAP_Instant) == sizeof(FTIME) + 2 * sizeof(NET_COMMON_PSAP_Shared));
// This compares against the size of the element type, so it fixes the number of elements, three.
// The next line fixes the element at 56 bytes, which makes the array 168 bytes.
static_assert(sizeof(NET_DISPAGGREGATOR_All::bbsp) == 3 * sizeof(NET_DISPAGGREGATOR_One));
static_assert(sizeof(NET_DISPAGGREGATOR_One) == 7 * 8);
// Here just the array is measured, so the structure may hold other members. The next check
// measures a whole structure, which therefore has room for its eight entries and nothing else.
static_assert(sizeof(NET_GPS_AllWaypointInfo::wp) == 8 * sizeof(NET_GPS_WaypointDef));
static_assert(sizeof(NET_GPS_AllWaypointStatus) == 8 * sizeof(NET_GPS_WaypointStatus));
// Seven doubles, 56 bytes. The length is part of what travels, so a different count would not
// match a peer built with this one.
static_assert(sizeof(NET_AE33_Reading::If) == 7 * sizeof(double));
static_assert(sizeof(NET_CCN_Avg::dN) == 21 * sizeof(double));
// Elements of int and not double: 12 bytes in all.
static_assert(sizeof(NET_GRIMM_Instant::sens) == 3 * sizeof(int));
// The whole structure is 31 doubles, 248 bytes, so no time or other member fits beside them.
static_assert(sizeof(NET_GRIMM_Info) == 31 * sizeof(double));
static_assert(sizeof(NET_LASAIR_Instant::analog) == 4 * sizeof(double));
// 8 + 60 * 8 = 488 bytes. FTIME and double have the same size here, so no padding arises between
// them.
static_assert(sizeof(NET_SEMS_Bins) == sizeof(FTIME) + 60 * sizeof(double));
// A sum of sizes says nothing about order: swapping a setpoint with a time would still pass. It
// does rule out an added member.
static_assert(sizeof(NET_HUMIDOGRAPH_Status) == 2 * sizeof(NET_HUMIDOGRAPH_Setpoint) + 2 * sizeof(FTIME));
// An offset fixes the position, which a size cannot: range begins after 24 bytes, the space of
// three doubles. offsetof is well defined here because the setpoint is among the standard-layout
// types checked above.
static_assert(offsetof(NET_HUMIDOGRAPH_Setpoint, range) == 3 * sizeof(double));
// Just the sizes are compared, not the types, so a different structure of equal size would pass.
// What is caught is a member that grows or shrinks on one side alone.
static_assert(sizeof(NET_CPC_3010_Instant::running) == sizeof(NET_CPC_3010_Avg));
static_assert(sizeof(NET_OZONEMON_Instant::ra) == sizeof(NET_OZONEMON_Reading));

} // namespace
