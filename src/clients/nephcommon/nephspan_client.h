// The span check's bus for a client on the skeleton: broadcasts from the
// client's link, monitor texts with flags 1, and one timed event for the
// phases (one span check per program).
#pragma once

#include "nephspan.h"

// Fills bus for sc (whose address must stay valid).
void NEPHSPAN_client_bus(NEPHSPAN_bus *bus, NEPHSPAN_state *sc);
// The make's have_comms over the skeleton's comms flag.
BOOL NEPHSPAN_client_have_comms(void *param);
