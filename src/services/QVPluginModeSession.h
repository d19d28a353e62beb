#pragma once
// The application's side of a host exchange: what Apply and Cancel do and in which order, and
// which notifications the waiting host receives.
//
// Apply stores the owner's preset data, writes the result, and only once the result file is
// written posts "app_termination_ok". When anything on the way fails the host is told the edit
// was cancelled ("app_termination_cancel", then "app_termination_ok", so a host that waits for
// either ends its wait) and the exit status is non-zero: a host never reads a file as the result
// that was not written. Cancel posts "app_termination_cancel" then "app_termination_ok".

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "services/QVSPluginModeManager.h"

class QVPluginModeSession {
public:
    static constexpr const char* kTerminationOK = "app_termination_ok";
    static constexpr const char* kTerminationCancel = "app_termination_cancel";

    using Poster = std::function<bool(const std::string& name, std::string* error)>;
    // Writes the result to `savePath` in `type`; false with a message when no whole file was written.
    using ResultWriter = std::function<bool(const std::string& savePath, const std::string& type, std::string* error)>;

    // Posts through the session bus unless another poster is given.
    explicit QVPluginModeSession(QVSPluginModeManager& manager, Poster poster = {});

    // The file type of the result: TIFF for the Lightroom bridge's extras and for a source of no
    // known type, else the source's type.
    std::string resultType(const std::string& sourceType) const;

    // Returns the exit status (0 after a written result). `documentData` may be empty when there
    // is no layer stack to keep; `sourceType` is the type of the image the host handed over.
    int apply(const std::vector<std::uint8_t>& documentData, const std::string& sourceType, const ResultWriter& write,
              std::string* error = nullptr);
    // A render that failed before anything could be written ends the exchange the same way.
    int fail(const std::string& reason, std::string* error = nullptr);
    int cancel();

    // Notifications posted so far, in order (what the host was told).
    const std::vector<std::string>& posted() const { return posted_; }

private:
    void post(const char* name);

    QVSPluginModeManager& manager_;
    Poster poster_;
    std::vector<std::string> posted_;
};
