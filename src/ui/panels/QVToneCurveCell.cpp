/*
 * Keeps a curve editor and a parameter's list of curves in step. Observers on the parameter call
 * validateSourceCurve(), which loads the curve at sourceCurveIndex_ into the editor and the rest
 * behind it. An edit goes the other way through curveChanged(), which replaces that one slot and
 * writes the list back. The segmented control moves the index and reloads. The observers capture
 * the cell, so setItem() ends the old ones before the item changes and the destructor ends the
 * last.
 */
#include "ui/panels/QVToneCurveCell.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>

#include "layergroups/QVCurveGroup/QVToneCurve.h"
#include "layers/QVLayerCoordinator.h"
#include "ui/panels/QVCurveView.h"
#include "ui/services/QVSColor.h"
#include "ui/services/QVSSegmentedControl.h"

// Qt holds back the resize event of a widget that is not visible yet, so resizeEvent() finds both
// children made although resize() comes first here.
QVToneCurveCell::QVToneCurveCell(QWidget* parent) : QVCellView(parent) {
    resize(289, kCellHeight);
    segmentedControl_ = new QVSSegmentedControl(this);
    segmentedControl_->setSegmentTitles({"RGB", "Red", "Green", "Blue"},
                                        {QVSColor::qvColorWithCalibratedHEXString("#afafaf"),
                                         QVSColor::qvColorWithCalibratedHEXString("#f13c3c"),
                                         QVSColor::qvColorWithCalibratedHEXString("#5fe948"),
                                         QVSColor::qvColorWithCalibratedHEXString("#58c1f8")});
    segmentedControl_->setSelectedSegment(0);
    segmentedControl_->setButtonDefaultColor(QVSColor::calibratedWhite(18 / 255.0), QVSColor::calibratedWhite(36 / 255.0),
                                             QVSColor::calibratedWhite(25 / 255.0));
    segmentedControl_->setTarget(this, [this](QVSSegmentedControl*) { curveSegmentedControlDidChangedValue(); });
    curveView_ = new QVCurveView(this);
    curveView_->setTarget(this, [this](QVCurveView*) { curveChanged(); });
}

QVToneCurveCell::~QVToneCurveCell() { stopObserving(); }

void QVToneCurveCell::resizeEvent(QResizeEvent* event) {
    QVCellView::resizeEvent(event);
    segmentedControl_->setGeometry(6, 0, width() - 11, 20);
    // The editor is centred in the band that paintEvent() fills, which runs from y 20 to 6 above
    // the bottom edge: at height 238 the band is 212 tall.
    curveView_->move((width() - QVCurveView::kWidth) / 2, 20 + (height() - 26 - QVCurveView::kHeight) / 2);
}

std::optional<QColor> QVToneCurveCell::colorForCurveAtIndex(std::int64_t index) {
    switch (index) {
    case 0: return QColor(Qt::white);
    case 1: return QColor(Qt::red);
    case 2: return QColor(Qt::green);
    case 3: return QColor(Qt::blue);
    default: return std::nullopt;
    }
}

// The tokens are handed back to observed_, the parameter they came from, and not to parameter(),
// which may have moved on. The weak pointer skips a parameter that is already gone, and clearing
// it makes a second call do nothing.
void QVToneCurveCell::stopObserving() {
    if (auto p = observed_.lock()) {
        p->removeObserver(valueToken_);
        p->removeObserver(enabledToken_);
    }
    observed_.reset();
    valueToken_ = enabledToken_ = 0;
}

void QVToneCurveCell::setItem(std::shared_ptr<QVObservable> item) {
    stopObserving();
    QVCellView::setItem(item);
    if (auto p = parameter()) {
        observed_ = p;
        valueToken_ = p->addObserver(kQVParameterKeyValueValue, [this](std::string_view) { validateSourceCurve(); });
        enabledToken_ = p->addObserver(kQVParameterKeyValueEnabled, [this](std::string_view) { validateState(); });
    }
    validateState();
    validateSourceCurve();
}

void QVToneCurveCell::validateState() {
    auto p = parameter();
    const bool on = p && p->enabled() && isCellEnabled();
    curveView_->setControlEnabled(on);
    opacity_ = on ? 1.0 : 0.4;
    if (on) {
        setGraphicsEffect(nullptr);
    } else {
        // setGraphicsEffect() takes ownership and deletes the effect it replaces, so repeated
        // calls while the cell is off leave one effect installed.
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(0.4);
        setGraphicsEffect(effect);
    }
}

void QVToneCurveCell::validateSourceCurve() {
    auto p = parameter();
    const QVValueList values = p ? p->values() : QVValueList{};
    // Null stands for an index past the end, a value that is not an object, or an object of
    // another class.
    auto curveAt = [&](std::size_t i) -> QVToneCurve::Ref {
        if (i >= values.size() || !values[i].isObject()) return nullptr;
        return std::dynamic_pointer_cast<QVToneCurve>(values[i].objectValue());
    };
    std::vector<QVToneCurve::Ref> others;
    std::vector<QColor> colours;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (static_cast<std::int64_t>(i) == sourceCurveIndex_) continue;
        // A null curve is pushed too, which keeps curves and colours matched by position: with
        // four values and index 2 selected, slots 0, 1 and 3 go in as white, red and blue.
        others.push_back(curveAt(i));
        colours.push_back(colorForCurveAtIndex(static_cast<std::int64_t>(i)).value_or(Qt::white));
    }
    curveView_->setAdditionalCurves(others);
    curveView_->setAdditionalCurvesColors(colours);
    // The editor works on a copy, so the parameter's curve stays as it is until curveChanged()
    // writes the edit back. A negative index turns into a huge size_t here, for which curveAt()
    // answers null.
    if (auto curve = curveAt(static_cast<std::size_t>(sourceCurveIndex_))) curveView_->setToneCurve(curve->copy());
    curveView_->setCurveColor(colorForCurveAtIndex(sourceCurveIndex_));
}

void QVToneCurveCell::curveSegmentedControlDidChangedValue() {
    sourceCurveIndex_ = segmentedControl_->selectedSegment();
    validateSourceCurve();
}

void QVToneCurveCell::curveChanged() {
    auto p = parameter();
    if (!p) return;
    QVValueList values = p->values();
    if (sourceCurveIndex_ < 0 || sourceCurveIndex_ >= static_cast<std::int64_t>(values.size())) return;
    // Only the selected slot of this local list changes; the other curves go back as they were
    // read.
    values[static_cast<std::size_t>(sourceCurveIndex_)] = qv::ArchiveValue::object(curveView_->toneCurve());
    p->updateValues(values, !curveView_->isDragging());
    QVLayerCoordinator::activatePreset(nullptr);
}

void QVToneCurveCell::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath band;
    // The band from the bottom edge up (6, 6, w - 11, h - 26), turned over.
    band.addRoundedRect(QRectF(6, 20, width() - 11, height() - 26), 2, 2);
    p.fillPath(band, QVSColor::calibratedWhite(36 / 255.0));
    // Qt allows one active painter on a widget at a time, so this one ends before the base class
    // paints.
    p.end();
    QVCellView::paintEvent(event);
}
