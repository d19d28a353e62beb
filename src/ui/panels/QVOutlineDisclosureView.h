#pragma once
// The disclosure arrow of group headers, layer rows and preset rows: the image points right when
// collapsed and turns a quarter clockwise (to point down) when expanded, over 0.2 s when animated.
// A view that cannot expand draws its arrow at half opacity.

#include <QPixmap>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

class QVOutlineDisclosureView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool expanded READ isExpanded NOTIFY expandedChanged)

public:
    static constexpr double kAnimationSeconds = 0.2;

    explicit QVOutlineDisclosureView(QWidget* parent = nullptr);

    void setExpanded(bool expanded, bool animated);
    void setExpanded(bool expanded) { setExpanded(expanded, true); }
    bool isExpanded() const { return expanded_; }

    void setExpandable(bool expandable);
    bool isExpandable() const { return expandable_; }
    double arrowOpacity() const { return expandable_ ? 1.0 : 0.5; }

    // The image comes from the application's image library ("arrow_group" by default).
    void setImageName(const QString& name);
    const QString& imageName() const { return imageName_; }
    void setImage(const QPixmap& image);

    // The arrow's turn now, in degrees clockwise (0 collapsed, 90 expanded); mid-way while animating.
    double rotationDegrees() const { return rotation_; }

signals:
    void expandedChanged(bool expanded);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool expanded_ = false;
    bool expandable_ = true;
    double rotation_ = 0;
    QString imageName_;
    QPixmap image_;
    QVariantAnimation animation_;
};
