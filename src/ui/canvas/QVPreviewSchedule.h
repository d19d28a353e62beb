#pragma once
// QVPreviewSchedule: the one judge of whether a picture the engine sends back is still wanted by
// the canvas. Every render the canvas asks for takes a ticket here, and its result is shown only
// while `isWanted` says so:
//  - a region render (the visible region, asked once the region has been still for a while) is
//    wanted until the region changes again or a newer region render is asked for;
//  - a state render (an edit rendered on the region already cut) is wanted while no region
//    render is outstanding, no region request is armed and the render area is still the one it
//    was asked for;
//  - a whole-image picture (cropped or uncropped) is wanted until the next one of its kind is
//    asked for or it is dropped.
// The delay before a region request goes out runs on the main queue given at construction, so a
// test puts that queue on a manual clock and advances it. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include "ui/canvas/QVCanvasGeometry.h"

namespace qv {
class MainQueue;
}

class QVPreviewSchedule {
public:
    enum class RenderKind : std::uint8_t { Region, State, CroppedPicture, OriginalPicture };
    struct Ticket {
        RenderKind kind = RenderKind::Region;
        std::uint64_t generation = 0;
        qvcanvas::WholePixelRender area;  // a state render's area
    };

    explicit QVPreviewSchedule(qv::MainQueue& queue);
    ~QVPreviewSchedule();
    QVPreviewSchedule(const QVPreviewSchedule&) = delete;
    QVPreviewSchedule& operator=(const QVPreviewSchedule&) = delete;

    // ---- region requests ----
    // A region request waiting for the region to be still: `fire` runs `delay` seconds later
    // unless another request, `cancel` or `fireArmedRequestNow` comes first.
    void armRequest(double delay, std::function<void()> fire);
    bool hasArmedRequest() const { return armed_ != 0; }
    // Runs the armed request's `fire` now; false when none is armed.
    bool fireArmedRequestNow();
    // A region render asked for now; it takes the place of any earlier one.
    Ticket beginRegionRender();
    // A region render asked for and not overtaken by a change since.
    bool hasWantedRegionRender() const { return wantedRegion_ != 0; }
    // The visible region changed: nothing armed and no region render wanted.
    void cancel();

    // ---- the engine's queue of region renders ----
    // A region render went to the engine, and the engine is done with one (answered it or
    // dropped it unanswered). While any is with the engine, state renders are not shown: the
    // region render brings the newer picture.
    void regionRenderSent() { ++regionRendersWithEngine_; }
    void regionRenderDone();
    bool holdsBackStateRenders() const { return regionRendersWithEngine_ > 0; }

    // ---- state renders ----
    Ticket beginStateRender(qvcanvas::WholePixelRender area) const;

    // ---- whole-image pictures ----
    Ticket beginPicture(bool original);
    // No picture of that kind asked for so far is wanted any more.
    void dropPicture(bool original) { ++pictureGeneration_[original ? 1 : 0]; }

    // Whether the result of `ticket` is to be shown now; `currentArea` is the render area the
    // canvas shows now (read for state renders only).
    bool isWanted(const Ticket& ticket, const qvcanvas::WholePixelRender& currentArea = {}) const;

private:
    qv::MainQueue& queue_;
    std::uint64_t next_ = 0;
    std::uint64_t armed_ = 0;         // generation of the armed region request, 0 none
    std::uint64_t wantedRegion_ = 0;  // generation of the wanted region render, 0 none
    std::function<void()> armedFire_;
    int regionRendersWithEngine_ = 0;
    std::uint64_t pictureGeneration_[2] = {0, 0};  // cropped, original
    // Delayed blocks find the schedule gone through this.
    std::shared_ptr<QVPreviewSchedule*> self_;
};
