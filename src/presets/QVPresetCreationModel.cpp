/*
 * Checks the name typed into the sheet and keeps the refusal state it shows. A confirm sets or
 * clears the error, while the request to select the text lasts until the next edit.
 */
#include "presets/QVPresetCreationModel.h"

#include "effects/QVEffectsSupport.h"
#include "presets/QVPresetName.h"
#include "services/QVStatistics.h"

QVPresetCreationModel::QVPresetCreationModel(std::string title, std::string text, std::string okButtonTitle,
                                             NameCheck canAddPresetWithName)
    : title_(std::move(title)),
      text_(std::move(text)),
      okButtonTitle_(std::move(okButtonTitle)),
      canAdd_(std::move(canAddPresetWithName)),
      errorMessage_(QVLocalizedString("This name is already taken")) {}

std::string QVPresetCreationModel::cancelButtonTitle() const { return QVLocalizedString("Cancel"); }

// A visible error is left alone here; it goes away only when confirm() accepts a name.
void QVPresetCreationModel::setText(std::string text) {
    text_ = std::move(text);
    selectAll_ = false;
}

std::string QVPresetCreationModel::validatedPresetName() const { return QVPresetName::trimmed(text_); }

std::optional<std::string> QVPresetCreationModel::confirm() {
    const std::string name = validatedPresetName();
    std::optional<std::string> refusal = QVPresetName::validationError(name);
    // The caller's check sees only trimmed names that passed the rules above. With no check
    // supplied, no name counts as taken.
    if (!refusal && canAdd_ && !canAdd_(name)) refusal = QVLocalizedString("This name is already taken");
    if (refusal) {
        errorMessage_ = *refusal;
        errorVisible_ = true;
        selectAll_ = true;
        return std::nullopt;
    }
    errorVisible_ = false;
    QVStatistics::createOwnPreset();
    return name;
}
