#pragma once
// Entry point of the classic tone-mapping operators: runs the operator that the record names on
// one frame (linear R, G, B in its X, Y, Z channels), in place.

#include <pfs/pfs.h>

#include "hdr/core/QVHDRTMOSettings.h"

// The frame as the operator left it; nullptr (frame untouched) for an operator number outside
// 0..7 or when the operator fails. `gamma` is not applied.
// Reinhard 2002 in temporal mode limits its statistics against the previous call's: one
// sequence per process, serialised by the dispatcher.
pfs::Frame* tmo(pfs::Frame* frame, QVHDRTMOSettings settings);

// Starts a new sequence: the next temporal Reinhard 2002 call uses its own image's statistics.
void tmo_reset_temporal_state();
