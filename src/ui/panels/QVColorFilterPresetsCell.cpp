/*
 * Draws one swatch button per preset of the shown parameter and keeps its pressed and enabled
 * state in step with the model. setItem() drops the old observers and buttons, then observes the
 * parameter's enabled flag, the effect's values and each preset's selected flag. A value change
 * queues a new matching, which sets the flags, and the flag observers then press or release the
 * buttons. Buttons, tags and flag observers all use the position in presets() as their index, so
 * the three must be built from the same list.
 */
#include "ui/panels/QVColorFilterPresetsCell.h"

#include <QPainter>

#include "ui/panels/QVPanelsSupport.h"

#include "foundation/UndoManager.h"
#include "layers/QVLayerCoordinator.h"
#include "ui/controls/QVButton.h"

// The size is set at construction because cellHeightOf() reads the height of a fresh cell that has
// no item yet.
QVColorFilterPresetsCell::QVColorFilterPresetsCell(QWidget* parent) : QVCellView(parent) { resize(289, kCellHeight); }

// The enabled and value observers capture a bare `this`, so they have to be removed before the
// cell goes.
QVColorFilterPresetsCell::~QVColorFilterPresetsCell() {
    unsubscribePresets();
    stopKVOOfItem();
}

// A value that is not a colour filter preset becomes a null entry instead of being left out, so
// position i here stays position i in the parameter's values. Callers have to check each entry.
std::vector<std::shared_ptr<QVColorFilterPreset>> QVColorFilterPresetsCell::presets() const {
    std::vector<std::shared_ptr<QVColorFilterPreset>> list;
    if (auto p = parameter())
        for (const qv::ArchiveValue& v : p->values())
            list.push_back(v.isObject() ? std::dynamic_pointer_cast<QVColorFilterPreset>(v.objectValue()) : nullptr);
    return list;
}

// With the default metrics the buttons are 31 + 8 = 39 apart: button 0 starts at x = 35 and button
// 2 at 39 * 2 + 35 = 113.
QRect QVColorFilterPresetsCell::buttonFrame(int i) const {
    const double x = (colorFilterPresetButtonWidth + colorButtonsDistanceBetweenButtons) * i + colorButtonsLeftMargin;
    // Along the top edge: the bottom-up y (height - top margin - button height) turned over.
    return QRect(static_cast<int>(x), static_cast<int>(colorButtonsTopMargin), static_cast<int>(colorFilterPresetButtonWidth),
                 static_cast<int>(colorFilterPresetButtonHeight));
}

// The buttons are hidden at once but deleted only by the event loop, so a rebuild reached from a
// button's own click does not destroy the button while its handler is running.
void QVColorFilterPresetsCell::removeButtons() {
    for (const auto& b : buttons_)
        if (b) {
            b->hide();
            b->deleteLater();
        }
    buttons_.clear();
}

// A null preset still gets a button, without images, so the later indexes do not shift. The
// pressed state is copied from the flag here because the observers report later changes only.
void QVColorFilterPresetsCell::buildButtons() {
    const auto list = presets();
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto* button = new QVButton(this);
        button->setGeometry(buttonFrame(static_cast<int>(i)));
        if (list[i]) {
            button->setNormalStateImage(QPixmap::fromImage(imageForPreset(*list[i], false)));
            button->setPushedStateImage(QPixmap::fromImage(imageForPreset(*list[i], true)));
            button->setPushed(list[i]->selected());
        }
        // The index that presetClick() reads back to find the preset.
        button->setProperty("tag", static_cast<int>(i));
        button->setBehavior(0);
        button->setTarget(this, [this, button](QVAbstractButton*) { presetClick(button); });
        button->show();
        buttons_.emplace_back(button);
    }
    validateButtons();
}

void QVColorFilterPresetsCell::stopKVOOfItem() {
    for (auto& [object, token] : tokens_)
        if (auto o = object.lock()) o->removeObserver(token);
    tokens_.clear();
}

// Needs the new item in place, as parameter() and presets() both read it.
void QVColorFilterPresetsCell::startKVOOfItem() {
    auto p = parameter();
    if (!p) return;
    // The parameter's own switch gates the swatches.
    tokens_.emplace_back(p, p->addObserver(kQVParameterKeyValueEnabled, [this](std::string_view) {
        // Queued, so the buttons are touched from the cell's own thread whichever thread changed
        // the flag.
        QMetaObject::invokeMethod(this, [this] { validateButtons(); }, Qt::QueuedConnection);
    }));
    const auto list = presets();
    // The effect is taken from the last preset alone, so the row relies on its presets sharing one
    // effect. With an empty list or a null last entry only the enabled flag is observed.
    std::shared_ptr<QVEffect> effect = list.empty() || !list.back() ? nullptr : list.back()->effect();
    if (!effect) return;
    for (const auto& parameter : effect->parameters())
        tokens_.emplace_back(parameter, parameter->addObserver(kQVParameterKeyValueValue, [this](std::string_view) {
            scheduleMatching();
        }));
}

void QVColorFilterPresetsCell::scheduleMatching() {
    // Values may change on any thread; the presets are matched again on the main thread's next
    // turn, observed afresh in case the values list was replaced meanwhile.
    QPointer<QVColorFilterPresetsCell> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            // Subscribing comes before matching, because the flags set by the matching reach the
            // buttons only through these observers. The buttons themselves are not rebuilt here.
            self->unsubscribePresets();
            self->subscribePresets();
            self->selectCorrespondingPreset();
        },
        Qt::QueuedConnection);
}

void QVColorFilterPresetsCell::unsubscribePresets() {
    for (auto& [preset, token] : presetTokens_)
        if (auto p = preset.lock()) p->removeObserver(token);
    presetTokens_.clear();
}

void QVColorFilterPresetsCell::subscribePresets() {
    const auto list = presets();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list[i]) continue;
        // The callback is kept by the preset it watches; a shared pointer in it would make the
        // preset keep itself alive.
        std::weak_ptr<QVColorFilterPreset> weak = list[i];
        QPointer<QVColorFilterPresetsCell> self(this);
        presetTokens_.emplace_back(list[i], list[i]->addObserver("selected", [self, weak, i](std::string_view) {
            // The button follows its preset's flag on the main thread.
            QMetaObject::invokeMethod(
                self.data(),
                [self, weak, i] {
                    // By the time this runs the cell, the preset or the button may be gone, or the
                    // list shorter. The flag is read now and not when the change was reported, so
                    // several queued calls all show the latest state.
                    auto preset = weak.lock();
                    if (self && preset && i < self->buttons_.size() && self->buttons_[i])
                        self->buttons_[i]->setPushed(preset->selected());
                },
                Qt::QueuedConnection);
        }));
    }
}

// Identity is judged by the item and by the addresses of its values, so the same parameter with a
// replaced preset list is rebuilt. A null item never takes the early return and always clears the
// row. The matching comes last, once the observers and buttons that show its result exist.
void QVColorFilterPresetsCell::setItem(std::shared_ptr<QVObservable> item) {
    auto next = std::dynamic_pointer_cast<QVCustomCellParameter>(item);
    std::vector<const qv::Archivable*> values;
    if (next)
        for (const qv::ArchiveValue& v : next->values()) values.push_back(v.objectValue().get());
    // The same presets again: buttons, observers and selection stay.
    if (item && item == this->item() && values == shownValues_) return;
    unsubscribePresets();
    stopKVOOfItem();
    QVCellView::setItem(item);
    removeButtons();
    shownValues_ = values;
    if (parameter()) {
        startKVOOfItem();
        subscribePresets();
        buildButtons();
    }
    selectCorrespondingPreset();
}

void QVColorFilterPresetsCell::selectCorrespondingPreset() {
    if (!parameter()) return;
    for (const auto& preset : presets())
        if (preset) preset->setSelected(preset->matchesEffectValues());
}

// Run after each build, on a change of the cell's combined state and on a change of the
// parameter's own flag, since any of these can alter the result.
void QVColorFilterPresetsCell::validateButtons() {
    auto p = parameter();
    const bool on = isCellEnabled() && p && p->enabled();
    for (const auto& b : buttons_)
        if (b) b->setButtonEnabled(on);
}

// The tag is checked against the current list, which may have changed since the button was built.
// Without an undo manager the preset is still applied, just not grouped.
void QVColorFilterPresetsCell::presetClick(QVButton* button) {
    const auto list = presets();
    const int tag = button->property("tag").toInt();
    if (tag < 0 || tag >= static_cast<int>(list.size()) || !list[tag]) return;
    // The preset's values change together: one undo step for the click.
    qv::UndoManager* undo = QVCurrentUndoManager();
    if (undo) undo->beginUndoGrouping();
    list[tag]->apply();
    if (undo) undo->endUndoGrouping();
    button->setPushed(true);
    QVLayerCoordinator::activatePreset(nullptr);
}

// Nested fills make the frame. At 31 by 24 the black box is 27 by 20 and the colour inside it 25
// by 18; the outer 2-pixel rim is orange when pushed and transparent otherwise, so the swatch does
// not move when pressed.
QImage QVColorFilterPresetsCell::imageForPreset(const QVColorFilterPreset& preset, bool pushed) const {
    const int w = static_cast<int>(colorFilterPresetButtonWidth), h = static_cast<int>(colorFilterPresetButtonHeight);
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    if (pushed) p.fillRect(QRect(0, 0, w, h), QColor(252, 114, 3));
    p.fillRect(QRect(2, 2, w - 4, h - 4), Qt::black);
    p.fillRect(QRect(3, 3, w - 6, h - 6), QVQColorOf(preset.color()));
    // A dark line along the bottom and a light one along the top, inside the frame.
    QColor dark(0, 0, 0), light(255, 255, 255);
    // Both lines are translucent and tint the preset's colour beneath them. The dark one lies at y
    // = 24 - 4 = 20, the last row of the colour fill.
    dark.setAlphaF(0.36);
    light.setAlphaF(0.36);
    p.fillRect(QRect(3, h - 4, w - 6, 1), dark);
    p.fillRect(QRect(3, 3, w - 6, 1), light);
    return image;
}
