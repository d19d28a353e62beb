#pragma once
// The application's widget style: Fusion, with disabled text drawn once, in the palette's
// disabled colour. Fusion etches disabled text (a copy in the palette's light colour one pixel
// down and right, under the text): on the editor's dark palette that light copy made a disabled
// menu item brighter than the enabled ones beside it. A style made for one widget (a menu with
// larger icons, say) derives from this one so that it draws disabled text the same way.

#include <QProxyStyle>

class QVApplicationStyle : public QProxyStyle {
    Q_OBJECT

public:
    QVApplicationStyle();
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};
