#pragma once
// The shared services' text segmented control: equal-width segments with titles; the selected
// one is filled with the highlighted colour and underlined with the highlighted line colour.
// A click on a segment selects it and sends the action; setting the selection in code does not.

#include <QColor>
#include <QPointer>
#include <QStringList>
#include <QVector>
#include <QWidget>
#include <cstdint>
#include <functional>

class QVSSegmentedControl : public QWidget {
public:
    using Action = std::function<void(QVSSegmentedControl*)>;

    explicit QVSSegmentedControl(QWidget* parent = nullptr);

    void setSegmentTitles(const QStringList& titles);
    // Titles each drawn in its own colour (the curve editor's channel selector).
    void setSegmentTitles(const QStringList& titles, const QVector<QColor>& titleColors);
    const QVector<QColor>& titleColors() const { return titleColors_; }
    const QStringList& segmentTitles() const { return titles_; }
    void setButtonDefaultColor(const QColor& normal, const QColor& highlighted, const QColor& highlightedLine);
    std::int64_t selectedSegment() const { return selected_; }
    void setSelectedSegment(std::int64_t index);
    void setTarget(QObject* target, Action action);
    // The rectangle of segment i.
    QRectF segmentRect(int i) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QStringList titles_;
    QVector<QColor> titleColors_;
    std::int64_t selected_ = 0;
    QColor normal_{50, 50, 50}, highlighted_{70, 70, 70}, line_{252, 114, 3};
    QPointer<QObject> target_;
    Action action_;
};
