/*
 * Judges by generation numbers whether a delayed request or an engine result still counts. Armed
 * requests and region renders draw from one counter that is raised before use, so 0 is free to
 * mean none, while cropped and original pictures count separately. A ticket carries its number out
 * with the render, and isWanted later compares it with the current one.
 */
#include "ui/canvas/QVPreviewSchedule.h"

#include "foundation/Dispatch.h"

QVPreviewSchedule::QVPreviewSchedule(qv::MainQueue& queue)
    : queue_(queue), self_(std::make_shared<QVPreviewSchedule*>(this)) {}

// Delayed blocks hold only a weak pointer to this cell, so they may outlive the schedule.
QVPreviewSchedule::~QVPreviewSchedule() { *self_ = nullptr; }

void QVPreviewSchedule::armRequest(double delay, std::function<void()> fire) {
    // A later change takes a new generation, and the block then finds its own gone.
    const std::uint64_t generation = ++next_;
    armed_ = generation;
    armedFire_ = std::move(fire);
    std::weak_ptr<QVPreviewSchedule*> weak = self_;
    // Armed as 1 and again as 2 before the delay ends, block 1 finds armed_ at 2 and does nothing.
    queue_.asyncAfter(delay, [weak, generation] {
        const auto self = weak.lock();
        if (!self || !*self || (*self)->armed_ != generation) return;
        (*self)->fireArmedRequestNow();
    });
}

bool QVPreviewSchedule::fireArmedRequestNow() {
    if (armed_ == 0) return false;
    // Cleared before the call, so that fire may arm a new request without losing it.
    armed_ = 0;
    const std::function<void()> fire = std::move(armedFire_);
    armedFire_ = nullptr;
    if (fire) fire();
    return true;
}

QVPreviewSchedule::Ticket QVPreviewSchedule::beginRegionRender() {
    wantedRegion_ = ++next_;
    return {RenderKind::Region, wantedRegion_, {}};
}

// Renders already with the engine stay counted, so state renders remain held back until those are
// done.
void QVPreviewSchedule::cancel() {
    armed_ = 0;
    armedFire_ = nullptr;
    wantedRegion_ = 0;
}

void QVPreviewSchedule::regionRenderDone() {
    if (--regionRendersWithEngine_ < 0) regionRendersWithEngine_ = 0;
}

QVPreviewSchedule::Ticket QVPreviewSchedule::beginStateRender(qvcanvas::WholePixelRender area) const {
    return {RenderKind::State, 0, area};
}

QVPreviewSchedule::Ticket QVPreviewSchedule::beginPicture(bool original) {
    const RenderKind kind = original ? RenderKind::OriginalPicture : RenderKind::CroppedPicture;
    return {kind, ++pictureGeneration_[original ? 1 : 0], {}};
}

bool QVPreviewSchedule::isWanted(const Ticket& ticket, const qvcanvas::WholePixelRender& currentArea) const {
    switch (ticket.kind) {
    case RenderKind::Region: return ticket.generation != 0 && ticket.generation == wantedRegion_;
    case RenderKind::State:
        // Rendered for a region the view no longer shows, or one about to be asked for anew.
        return !holdsBackStateRenders() && !hasArmedRequest() && currentArea.region == ticket.area.region &&
               currentArea.size == ticket.area.size;
    case RenderKind::CroppedPicture: return ticket.generation == pictureGeneration_[0];
    case RenderKind::OriginalPicture: return ticket.generation == pictureGeneration_[1];
    }
    return false;
}
