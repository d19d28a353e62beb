#pragma once
// A row of QVButtons, each drawn from a normal and a pushed image with an optional title and tool
// tip; exactly one segment looks pushed once a selection is set. Segments sit side by side from
// x 0, the running x cut to a whole number after each one. Setting the selection in code sends
// nothing; a click on a segment (also the selected one) selects it and sends the action.
//
// A rebuild (setImageNames, setTooltips) leaves every button unpushed and enabled: select and
// disable after the last rebuild. Callers size the control with sizeToFit.

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QStringList>
#include <QVector>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <utility>

class QVButton;

class QVSegmentControl : public QWidget {
public:
    using Action = std::function<void(QVSegmentControl*)>;

    explicit QVSegmentControl(QWidget* parent = nullptr);
    // Two image names per segment (normal, then pushed) and one title per segment.
    QVSegmentControl(const QStringList& imageNames, const QStringList& titles, QWidget* parent = nullptr);

    void setImageNames(const QStringList& imageNames, const QStringList& titles,
                       const QVector<QColor>& titleColors = {});
    void setTooltips(const QStringList& tooltips);
    void adjustSegments();

    void setSelectedSegmentIndex(std::int64_t index);
    std::int64_t selectedSegmentIndex() const { return selectedSegmentIndex_; }
    void setEnabled(bool enabled);
    bool enabled() const { return enabled_; }
    void sizeToFit();
    // The size sizeToFit gave, with its fractions (the widget itself is whole pixels).
    QSizeF fittedSize() const { return fittedSize_; }
    // The frame of segment i as laid out, with its fractions.
    QRectF segmentFrame(int i) const { return frames_.value(i); }

    void setTarget(QObject* target, Action action);
    const QVector<QVButton*>& cells() const { return cells_; }
    const QStringList& titles() const { return titles_; }
    void setTitles(const QStringList& titles) { titles_ = titles; }
    void setImages(const QVector<QPixmap>& images) { images_ = images; }
    void setTitleColors(const QVector<QColor>& colors) { titleColors_ = colors; }

    // The pushed title colour when none is given: an orange (the red component is over 1, so full).
    static QColor defaultPushedTitleColor();

protected:
    // The normal and pushed images of segment i of n.
    virtual std::pair<QPixmap, QPixmap> segmentImages(int i, int n) const;
    // Whether the running x is cut to a whole number after each segment.
    virtual bool truncatesRunningX() const { return true; }
    const QVector<QPixmap>& images() const { return images_; }

private:
    void selectionChanged(QVButton* sender);

    std::int64_t selectedSegmentIndex_ = 0;
    bool enabled_ = false;
    QStringList titles_, tooltips_;
    QVector<QPixmap> images_;
    QVector<QColor> titleColors_;
    QVector<QVButton*> cells_;
    QVector<QRectF> frames_;
    QSizeF fittedSize_;
    QPointer<QObject> target_;
    Action action_;
};
