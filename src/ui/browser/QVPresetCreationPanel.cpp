/*
 * Builds the name dialog and carries its answer back through one callback. The model holds the
 * rules: edits are copied into it and the button state is read back, and its confirm() either
 * yields the name or leaves an error message to show. The three ways out (accepted, cancelled,
 * ended by something else) share answered_, which ok() and cancel() set before they close the
 * dialog, so the sheet's completion handler does not report a second answer.
 */
#include "ui/browser/QVPresetCreationPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "presets/QVPresetManager.h"
#include "ui/browser/QVBrowserSupport.h"
#include "ui/services/QVDialogs.h"

QVPresetCreationPanel* QVPresetCreationPanel::runPanelForWindow(QWidget* parent, const QString& title,
                                                                const QString& text, const QString& okButtonTitle,
                                                                Callback callback, QVPresetManager* library) {
    QVPresetManager* lib = library ? library : &QVPresetManager::sharedManager();
    // The model keeps the raw library pointer inside its name check, so the library has to outlive
    // the panel.
    auto model = std::make_unique<QVPresetCreationModel>(title.toStdString(), text.toStdString(),
                                                         okButtonTitle.toStdString(),
                                                         [lib](const std::string& name) { return lib->canAddPresetWithName(name); });
    auto* panel = new QVPresetCreationPanel(parent, std::move(model), std::move(callback));
    QVDialogs::shared().showSheet(parent, panel, [panel](int result) {
        if (!panel->answered_) {
            // Ended some other way (Escape, the window closing): a cancel.
            panel->answered_ = true;
            if (panel->callback_) panel->callback_(true, QString());
        }
        (void)result;
        // Deferred, because this handler can run while accept() or reject() of the same panel is
        // still on the stack.
        panel->deleteLater();
    });
    panel->textField_->setFocus();
    return panel;
}

QVPresetCreationPanel::QVPresetCreationPanel(QWidget* parent, std::unique_ptr<QVPresetCreationModel> model,
                                             Callback callback)
    : QDialog(parent), model_(std::move(model)), callback_(std::move(callback)) {
    setWindowTitle(QVQString(model_->title()));
    auto* layout = new QVBoxLayout(this);
    titleLabel_ = new QLabel(QVQString(model_->title()), this);
    textField_ = new QLineEdit(QVQString(model_->text()), this);
    textField_->setMinimumWidth(260);
    errorLabel_ = new QLabel(QVTr("This name is already taken"), this);
    QPalette red = errorLabel_->palette();
    red.setColor(QPalette::WindowText, QColor(220, 30, 30));
    errorLabel_->setPalette(red);
    errorLabel_->hide();
    okButton_ = new QPushButton(QVQString(model_->okButtonTitle()), this);
    cancelButton_ = new QPushButton(QVQString(model_->cancelButtonTitle()), this);
    okButton_->setDefault(true);
    // Asked for here because textEdited is not emitted for the text given to the field's
    // constructor.
    okButton_->setEnabled(model_->okEnabled());
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    buttons->addWidget(okButton_);
    layout->addWidget(titleLabel_);
    layout->addWidget(textField_);
    layout->addWidget(errorLabel_);
    layout->addLayout(buttons);
    connect(textField_, &QLineEdit::textEdited, this, [this](const QString& t) { textChanged(t); });
    connect(okButton_, &QPushButton::clicked, this, [this] { ok(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { cancel(); });
}

void QVPresetCreationPanel::textChanged(const QString& text) {
    model_->setText(text.toStdString());
    okButton_->setEnabled(model_->okEnabled());
}

void QVPresetCreationPanel::ok() {
    // Reads the field again: textEdited reports the user's typing, not a setText() from code, so
    // the model could hold an older text.
    model_->setText(textField_->text().toStdString());
    const std::optional<std::string> name = model_->confirm();
    // A refused name leaves the sheet open and answered_ false, so a later Escape still counts as
    // a cancel.
    if (!name) {
        errorLabel_->setText(QVQString(model_->errorMessage()));
        errorLabel_->show();
        textField_->setFocus();
        textField_->selectAll();
        return;
    }
    answered_ = true;
    // Copied before accept(), so the call below needs no member of the panel once the dialog has
    // closed.
    const Callback callback = callback_;
    accept();
    if (callback) callback(false, QVQString(*name));
}

void QVPresetCreationPanel::cancel() {
    answered_ = true;
    const Callback callback = callback_;
    reject();
    if (callback) callback(true, QString());
}
