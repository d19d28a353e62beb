/*
 * Gives the base button its title offset and looks pictograms up by image name.
 */
#include "ui/controls/QVButton.h"

#include "ui/controls/QVImageLibrary.h"

// The qualified call states which version runs: a constructor cannot reach a subclass's override.
QVButton::QVButton(QWidget* parent) : QVAbstractButton(parent) { QVButton::commonInit(); }

void QVButton::commonInit() {
    QVAbstractButton::commonInit();
    setTextOffset(QSizeF(0, 2));
}

void QVButton::setPictogramName(const QString& name) { setPictogram(QVImageLibrary::imageNamed(name)); }
