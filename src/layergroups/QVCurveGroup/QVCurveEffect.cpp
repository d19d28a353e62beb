#include "layergroups/QVCurveGroup/QVCurveEffect.h"

#include <algorithm>
#include <cmath>

#include "layergroups/QVAdjustmentSupport.h"
#include "layergroups/QVCurveGroup/QVCurveLanes.h"

using namespace qvlg;

namespace {
constexpr std::int64_t kTableSteps = 65535;
}  // namespace

std::vector<QVParameter::Ref> QVCurveEffect::defaultParameters() {
    QVToneCurve::registerArchiveClasses();
    QVValueList curves;
    for (std::size_t i = 0; i < curveIdentifiers().size(); ++i) curves.push_back(qv::ArchiveValue::object(QVToneCurve::identity()));
    return {QVCustomCellParameter::parameterWithCellClass("QVToneCurveCell", curves)};
}

const std::vector<std::string>& QVCurveEffect::curveIdentifiers() {
    static const std::vector<std::string> ids = {"rgb", "r", "g", "b"};
    return ids;
}

std::int64_t QVCurveEffect::curveIndexForIdentifier(const std::string& identifier) {
    const auto& ids = curveIdentifiers();
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == identifier) return static_cast<std::int64_t>(i);
    return -1;
}

QVToneCurve::Ref QVCurveEffect::curveWithIdentifier(const std::string& identifier) const {
    const std::int64_t index = curveIndexForIdentifier(identifier);
    const auto& params = parameters();
    auto cell = params.empty() ? nullptr : std::dynamic_pointer_cast<QVCustomCellParameter>(params.front());
    if (index >= 0 && cell) {
        const QVValueList values = cell->values();
        if (static_cast<std::size_t>(index) < values.size())
            if (auto c = std::dynamic_pointer_cast<QVToneCurve>(values[static_cast<std::size_t>(index)].objectValue())) return c;
    }
    return QVToneCurve::identity();
}

QVToneCurveTable::Ref QVCurveEffect::curveTableWithIdentifier(const std::string& identifier) {
    const QVToneCurve::Ref curve = curveWithIdentifier(identifier);
    {
        std::lock_guard lock(cacheMutex_);
        Cached& slot = cache_[identifier];
        if (slot.table && slot.curve && slot.curve->isEqual(*curve)) return slot.table;
        // Channels with one curve (most often the untouched ones) share its table: it is made
        // once, and the pixel loop's lookups keep fewer tables in the cache.
        for (const auto& [id, other] : cache_)
            if (&other != &slot && other.table && other.curve && other.curve->isEqual(*curve)) {
                slot.curve = curve->copy();
                slot.table = other.table;
                return slot.table;
            }
    }
    // Made outside the lock: its entries are shared out among the workers, and a thread waiting
    // on them may take up other work meanwhile, which must not find the lock held. Two threads
    // that make the same table at once make the same bytes.
    QVToneCurveTable::Ref table = curve->tableWithNumberOfElements(kTableSteps);
    std::lock_guard lock(cacheMutex_);
    Cached& slot = cache_[identifier];
    slot.curve = curve->copy();
    slot.table = table;
    return table;
}

void QVCurveEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                            QVPreprocessor&) {
    const QVToneCurveTable::Ref tables[4] = {curveTableWithIdentifier("rgb"), curveTableWithIdentifier("r"),
                                             curveTableWithIdentifier("g"), curveTableWithIdentifier("b")};
    for (const auto& t : tables)
        if (!t || !t->elements()) {
            copyPixels(*input, *output);
            return;
        }
    const CurveTables lanes{tables[0]->elements(),
                            {tables[1]->elements(), tables[2]->elements(), tables[3]->elements()},
                            static_cast<float>(tables[0]->numElements() - 1)};
    const std::size_t W = input->imageWidth();
    const float* src = input->data();
    float* dst = output->data();
    forEachRow(input->imageHeight(), [&](std::size_t y) { curveRow(lanes, src + y * W * 4, dst + y * W * 4, W); });
}
