/*
 * Answers each script call with an error text and no result, and closes a dialog by hiding it
 * before finishing it with result 0.
 */
#include "ui/shell/QVScriptSupport.h"

AppleScriptHandler::AppleScriptHandler(const std::string&) {}

std::optional<std::string> AppleScriptHandler::callHandler(const std::string&, const std::vector<Parameter>&,
                                                           std::string* errorInfo) const {
    if (errorInfo) *errorInfo = "Scripts of this kind cannot run on this system";
    return std::nullopt;
}

void QVHDRWindowController::close() {
    hide();
    done(0);
}
