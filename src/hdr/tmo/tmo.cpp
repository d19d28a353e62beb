/*
 * Dispatches a frame to the operator selected in the settings and passes its result through. Most
 * operators get just the frame and the settings, but Reinhard 2002 also needs statistics from the
 * previous call, which live here behind a mutex shared with the reset function.
 */
#include "hdr/tmo/tmo.h"

#include <mutex>

#include "hdr/tmo/drago03/tmo_drago03.h"
#include "hdr/tmo/fattal02/tmo_fattal02.h"
#include "hdr/tmo/mai11/compression_tmo.h"
#include "hdr/tmo/mantiuk06/contrast_domain.h"
#include "hdr/tmo/miller/miller.h"
#include "hdr/tmo/pattanaik00/tmo_pattanaik00.h"
#include "hdr/tmo/reinhard02/tmo_reinhard02.h"
#include "hdr/tmo/reinhard05/tmo_reinhard05.h"

namespace {
std::mutex reinhard02Mutex;
Reinhard02TemporalState reinhard02State;
}  // namespace

void tmo_reset_temporal_state() {
    std::lock_guard<std::mutex> lock(reinhard02Mutex);
    reinhard02State = Reinhard02TemporalState{};
}

pfs::Frame* tmo(pfs::Frame* frame, QVHDRTMOSettings settings) {
    switch (settings.tmoOperator) {
        case TMO_REINHARD05: return tmo_reinhard05_implement(frame, settings);
        case TMO_DRAGO03: return tmo_drago03_implement(frame, settings);
        case TMO_REINHARD02: {
            // Held until the operator returns, so concurrent calls take turns and a reset cannot
            // change the statistics halfway through a frame.
            std::lock_guard<std::mutex> lock(reinhard02Mutex);
            return tmo_reinhard02_implement(frame, settings, &reinhard02State);
        }
        case TMO_MAI11: return tmo_mai11_implement(frame, settings);
        case TMO_MANTIUK06: return tmo_mantiuk06_implement(frame, settings);
        case TMO_PATTANAIK00: return tmo_pattanaik00_implement(frame, settings);
        case TMO_FATTAL02: return tmo_fattal02_implement(frame, settings);
        case TMO_MILLER: {
            const QVMillerSettings& m = settings.miller;
            // This operator works in place and reports a status number, where 0 means success, so
            // the frame pointer is supplied here.
            if (tmo_miller(frame, m.targetBrightness, m.midpointFraction, m.floorFraction, m.transitionSharpness,
                           m.colorSaturation) != 0)
                return nullptr;
            return frame;
        }
        default: return nullptr;
    }
}
