#pragma once
// The model behind the sheet that asks for a preset name (a new preset, or a new name for one):
// the confirm button is enabled while the field is not empty; confirming trims the spaces at both
// ends, refuses names that cannot be file names in a preset folder and names the library already
// knows (ignoring case), and otherwise hands the trimmed name on. The sheet itself (a Qt dialog)
// shows `errorMessage()` while `errorVisible()` and selects the whole text after a refusal.

#include <functional>
#include <optional>
#include <string>

class QVPresetCreationModel {
public:
    // Answers whether the library would take a name (QVPresetManager::canAddPresetWithName).
    using NameCheck = std::function<bool(const std::string& name)>;

    QVPresetCreationModel(std::string title, std::string text, std::string okButtonTitle, NameCheck canAddPresetWithName);

    const std::string& title() const { return title_; }
    const std::string& okButtonTitle() const { return okButtonTitle_; }
    std::string cancelButtonTitle() const;

    const std::string& text() const { return text_; }
    // Every edit of the field.
    void setText(std::string text);
    bool okEnabled() const { return !text_.empty(); }
    // The field's text without spaces at either end.
    std::string validatedPresetName() const;

    // The confirm button: the accepted name, or nullopt with the refusal shown.
    std::optional<std::string> confirm();

    bool errorVisible() const { return errorVisible_; }
    const std::string& errorMessage() const { return errorMessage_; }
    // Set by a refusal, so the sheet selects the whole name and typing replaces it.
    bool selectAllRequested() const { return selectAll_; }

private:
    std::string title_, text_, okButtonTitle_;
    NameCheck canAdd_;
    bool errorVisible_ = false;
    bool selectAll_ = false;
    std::string errorMessage_;
};
