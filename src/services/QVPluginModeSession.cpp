/*
 * Brings a host exchange to one of three ends, applied, failed or cancelled, and in each tells the
 * host before it tells the manager. An apply that cannot store its data, has no path or cannot
 * write goes through fail, so the failed ending is kept in one place.
 */
#include "services/QVPluginModeSession.h"

#include "foundation/Log.h"
#include "services/QVDistributedNotificationCenter.h"

namespace {
constexpr const char* kTIFFType = "public.tiff";
}

QVPluginModeSession::QVPluginModeSession(QVSPluginModeManager& manager, Poster poster)
    : manager_(manager), poster_(std::move(poster)) {
    // Calling an empty std::function throws, so the default set here lets post call poster_
    // without a test.
    if (!poster_) poster_ = [](const std::string& name, std::string* error) {
        return QVDistributedNotificationCenter::post(name, error);
    };
}

std::string QVPluginModeSession::resultType(const std::string& sourceType) const {
    if (manager_.lightroomExtrasResPath() || sourceType.empty()) return kTIFFType;
    return sourceType;
}

void QVPluginModeSession::post(const char* name) {
    std::string error;
    // A host that cannot hear us still sees the process end, so a lost signal is only logged.
    if (!poster_(name, &error)) QV_LOG_ERROR("%s", error.c_str());
    posted_.emplace_back(name);
}

int QVPluginModeSession::apply(const std::vector<std::uint8_t>& documentData, const std::string& sourceType,
                               const ResultWriter& write, std::string* error) {
    std::string reason;
    // Empty data skips the store and is no failure; a failed store ends the exchange before any
    // result is written.
    if (!documentData.empty() && !manager_.storeSmartPressetData(documentData, &reason)) return fail(reason, error);
    if (!manager_.savePath()) return fail("No file to write the result to was given", error);
    // The writer's own message is passed on when it gave one; a missing writer gets the general
    // text.
    if (!write || !write(*manager_.savePath(), resultType(sourceType), &reason)) return fail(reason.empty() ? "The result could not be written" : reason, error);
    post(kTerminationOK);
    manager_.applyPluginMode();
    return 0;
}

int QVPluginModeSession::fail(const std::string& reason, std::string* error) {
    QV_LOG_ERROR("%s", reason.c_str());
    if (error) *error = reason;
    post(kTerminationCancel);
    post(kTerminationOK);
    manager_.cancelPluginMode();
    return 1;
}

int QVPluginModeSession::cancel() {
    post(kTerminationCancel);
    post(kTerminationOK);
    manager_.cancelPluginMode();
    return 0;
}
