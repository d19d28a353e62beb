#pragma once
// The application's push button: the shared base button with its title 2 points up, and
// pictograms by image name.

#include "ui/services/QVAbstractButton.h"

class QVButton : public QVAbstractButton {
    Q_OBJECT

public:
    explicit QVButton(QWidget* parent = nullptr);
    void commonInit() override;
    void setPictogramName(const QString& name);
};
