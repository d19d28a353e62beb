#pragma once
// Two small services that nothing in the application creates. Compiled scripts of the platform's
// scripting system do not exist here, so `AppleScriptHandler` never holds a script and every call
// answers none; `QVHDRWindowController` closes its window and ends its modal session.

#include <QDialog>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class AppleScriptHandler {
public:
    using Parameter = std::variant<long long, std::string>;
    // No script can be loaded here: the handler stays empty.
    explicit AppleScriptHandler(const std::string& scriptURL);
    bool hasScript() const { return false; }
    // Always none (no script runs); `errorInfo` says why.
    std::optional<std::string> callHandler(const std::string& name, const std::vector<Parameter>& parameters,
                                           std::string* errorInfo = nullptr) const;
};

class QVHDRWindowController : public QDialog {
    Q_OBJECT

public:
    explicit QVHDRWindowController(QWidget* parent = nullptr) : QDialog(parent) {}
    // Closes the window, then ends its modal session.
    void close();
};
