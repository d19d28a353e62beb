// Placeholder until the gradient-domain operator is built: the dispatcher can name it, and a
// call reports that it is not available instead of pretending to have mapped the frame. The
// operator's own source replaces this file.
#include "foundation/Log.h"
#include "hdr/tmo/fattal02/tmo_fattal02.h"

pfs::Frame* tmo_fattal02_implement(pfs::Frame*, QVHDRTMOSettings) {
    QV_LOG_ERROR("tmo_fattal02: the Fattal 2002 operator is not available");
    return nullptr;
}
