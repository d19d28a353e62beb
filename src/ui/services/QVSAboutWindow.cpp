/*
 * Builds the about overlay as one column of icon, name, version, maker's line, credits and a Close
 * button, with the text labels made by one helper that sets their size and colour. The constructor
 * fills in all but the credits, which start empty and are rebuilt from the stored list whenever
 * names are added. The version label is written once, at construction, so the application's
 * version has to be set before then. The widgets are children of the overlay and are deleted with
 * it.
 */
#include "ui/services/QVSAboutWindow.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "effects/QVEffectsSupport.h"
#include "services/QVCommon.h"
#include "ui/controls/QVButton.h"
#include "ui/services/QVSFont.h"

namespace {
QString localized(const char* key) { return QString::fromStdString(QVLocalizedString(key)); }

QLabel* label(QWidget* parent, int pixels, QColor colour) {
    auto* l = new QLabel(parent);
    l->setFont(QVSFont::robotoRegular(pixels));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    l->setAlignment(Qt::AlignHCenter);
    return l;
}
}  // namespace

QVSAboutWindow::QVSAboutWindow(QWidget* parent) : QVAbstractOverlayWindow(parent) {
    resize(420, 360);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(24, 28, 24, 20);
    box->setSpacing(8);
    icon_ = label(this, 12, Qt::white);
    icon_->setPixmap(QGuiApplication::windowIcon().pixmap(96, 96));
    name_ = label(this, 22, QColor(235, 235, 235));
    name_->setText(QString::fromStdString(QVCommon::applicationName()));
    version_ = label(this, 12, QColor(170, 170, 170));
    version_->setText(versionText());
    logo_ = label(this, 11, QColor(140, 140, 140));
    logo_->setText(localized("Made by QuorVel Software"));
    names_ = label(this, 13, QColor(194, 194, 194));
    names_->setWordWrap(true);
    names_->setAlignment(Qt::AlignJustify);
    close_ = new QVButton(this);
    close_->setTitle(localized("Close"));
    close_->setFixedSize(96, 26);
    close_->setTarget(this, [this](QVAbstractButton*) { closeOverlay(); });
    box->addWidget(icon_);
    box->addWidget(name_);
    box->addWidget(version_);
    box->addWidget(logo_);
    // The stretch of 1 gives the credits the spare height, which keeps the button at the bottom of
    // the column.
    box->addWidget(names_, 1);
    box->addWidget(close_, 0, Qt::AlignHCenter);
}

QString QVSAboutWindow::versionText() const {
    // "Version %@" with the short version, then "(Build %@)" right after it.
    QString version = QCoreApplication::applicationVersion();
#ifdef ORVANE_VERSION
    if (version.isEmpty()) version = ORVANE_VERSION;
#endif
    // Both placeholders take the same string, so 2.1 reads "Version 2.1 (Build 2.1)" when nothing
    // is translated.
    return localized("Version %@").replace("%@", version) + " " + localized("(Build %@)").replace("%@", version);
}

void QVSAboutWindow::setFernwickLogoHidden(bool hidden) { logo_->setVisible(!hidden); }

// isHidden reports the label's own hidden flag; isVisible would also be false while the overlay
// itself is not shown.
bool QVSAboutWindow::fernwickLogoHidden() const { return logo_->isHidden(); }

void QVSAboutWindow::addNames(const QStringList& names) {
    credited_ << names;
    names_->setText(namesText());
}

QString QVSAboutWindow::namesText() const {
    // Sorts a copy, so credited_ keeps the order of adding. Duplicates stay: "bob", "Al", "bob"
    // gives "Al, bob, bob".
    QStringList sorted = credited_;
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    return sorted.join(", ");
}
