#pragma once
// The sheet that asks for a preset name (a new preset, or a new name for one): a window-modal
// dialog over `QVPresetCreationModel`, shown through QVDialogs. The confirm button is enabled
// while the field is not empty; a refused name shows the red message and selects the whole text,
// so typing replaces it; an accepted name (trimmed) or the cancel goes to the callback once.

#include <QDialog>
#include <functional>
#include <memory>

#include "presets/QVPresetCreationModel.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVPresetManager;

class QVPresetCreationPanel : public QDialog {
public:
    using Callback = std::function<void(bool cancelled, const QString& name)>;

    // Returns at once; the answer comes through the callback. The panel deletes itself when it
    // ends. `library` answers whether a name is free (the shared library when null).
    static QVPresetCreationPanel* runPanelForWindow(QWidget* parent, const QString& title, const QString& text,
                                                    const QString& okButtonTitle, Callback callback,
                                                    QVPresetManager* library = nullptr);

    QLineEdit* textField() const { return textField_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* errorLabel() const { return errorLabel_; }
    QPushButton* okButton() const { return okButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

private:
    QVPresetCreationPanel(QWidget* parent, std::unique_ptr<QVPresetCreationModel> model, Callback callback);
    void ok();
    void cancel();
    void textChanged(const QString& text);

    std::unique_ptr<QVPresetCreationModel> model_;
    Callback callback_;
    bool answered_ = false;
    QLabel* titleLabel_;
    QLineEdit* textField_;
    QLabel* errorLabel_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
};
