#pragma once
// Usage events. Nothing leaves the machine: events are only counted in memory, so a maintainer
// can see in a debugger or a test which features a session used.

#include <map>
#include <string>

class QVStatistics {
public:
    QVStatistics() = delete;
    static void start() {}
    static void usingCrop() { record("usingCrop"); }
    static void openAllPreset() { record("openAllPreset"); }
    static void presetAppliedWithName(const std::string& name, const std::string& category) {
        record("presetApplied:" + category + "/" + name);
    }
    static void usingTexture() { record("usingTexture"); }
    static void usingBracketInLayer() { record("usingBracketInLayer"); }
    static void addLayer() { record("addLayer"); }
    static void luminosityMask() { record("luminosityMask"); }
    static void createOwnPreset() { record("createOwnPreset"); }
    static void openedInPluginMode() { record("openedInPluginMode"); }
    static void imageWasSaved() { record("imageWasSaved"); }
    static void savedToDocument() { record("savedToDocument"); }
    static void drawing() { record("drawing"); }
    static void gradientMask() { record("gradientMask"); }
    static void sharingWindowDidOpen() { record("sharingWindowDidOpen"); }
    // Export to another program (1-9) and to an upload service (16), by the framework's codes.
    static void openIn(int code) { record("openIn:" + std::to_string(code)); }
    static void shareTo(int code) { record("shareTo:" + std::to_string(code)); }

    static void record(const std::string& event);
    static int count(const std::string& event);
    static void reset();
};
