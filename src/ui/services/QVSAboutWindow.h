#pragma once
// The shared services' about window: the application's icon and name, its version and build, an
// optional maker's logo and the credited names, over the main window.

#include <QStringList>

#include "ui/services/QVAbstractOverlayWindow.h"

class QLabel;
class QVButton;

class QVSAboutWindow : public QVAbstractOverlayWindow {
public:
    explicit QVSAboutWindow(QWidget* parent = nullptr);
    // A new about window (the caller shows it with showInWindow).
    static QVSAboutWindow* overlayWindowFromXib() { return new QVSAboutWindow; }

    void setFernwickLogoHidden(bool hidden);
    bool fernwickLogoHidden() const;
    // Adds names to the credits, shown sorted without regard to case and joined by ", ".
    void addNames(const QStringList& names);
    QString namesText() const;
    QString versionText() const;

    QLabel* iconView() const { return icon_; }
    QVButton* closeButton() const { return close_; }

private:
    QLabel *icon_, *name_, *version_, *logo_, *names_;
    QVButton* close_;
    QStringList credited_;
};
