#pragma once
// An edit plug-in as a photo library loads it: the library hands the plug-in its API manager,
// asks for the window to show during the edit and begins the session; the plug-in ends or
// cancels the session through the library's edit manager. This is our own declaration of that
// protocol, for 64-bit Linux hosts built with the same C++ compiler; a host builds against this
// file and loads the plug-in's library from its bundle ("Contents/Linux/OrvaneHDRPlugin.so")
// with dlopen, then calls the factory below.
//
// Every call in either direction comes on the host's main thread.

#include <functional>
#include <map>
#include <string>
#include <vector>

// Properties of a version, keyed as the host names them.
using QVVersionProperties = std::map<std::string, std::string>;
inline constexpr const char* kExportKeyUniqueID = "kExportKeyUniqueID";
inline constexpr const char* kExportKeyReferencedMasterPath = "kExportKeyReferencedMasterPath";

// The library's edit manager (what `apiForProtocol(kApertureEditManagerProtocol)` answers).
class QVApertureEditManager {
public:
    virtual ~QVApertureEditManager() = default;
    virtual std::vector<std::string> selectedVersionIds() = 0;
    // One property set for each version, in order.
    virtual std::vector<QVVersionProperties> editableVersionsOfVersions(const std::vector<std::string>& versionIds,
                                                                        bool stackWithOriginal) = 0;
    virtual std::string pathOfEditableFileForVersion(const std::string& versionUniqueID) = 0;
    // The edited file is imported; or the edit is dropped.
    virtual void endEditSession() = 0;
    virtual void cancelEditSession() = 0;
};

inline constexpr const char* kApertureEditManagerProtocol = "ApertureEditManager";

class QVApertureAPIManager {
public:
    virtual ~QVApertureAPIManager() = default;
    // The host's object for a protocol, or null.
    virtual void* apiForProtocol(const std::string& protocol) = 0;
    // Runs `work` on the host's main thread, `seconds` from now (0: at its next turn). Safe to
    // call from any thread.
    virtual void performOnMainThread(double seconds, std::function<void()> work) = 0;
};

class QVApertureEditPlugIn {
public:
    virtual ~QVApertureEditPlugIn() = default;
    virtual void beginEditSession() = 0;
    // The window the host shows during the session: a QWidget* in a host that runs a Qt
    // application, null otherwise.
    virtual void* editWindow() = 0;
    virtual void editManagerDidImportImageAtPath(const std::string& path, const std::string& versionUniqueID) = 0;
    virtual void editManagerDidNotImportImageAtPath(const std::string& path, const std::string& error) = 0;
};

// The plug-in's factory, exported by its library: the plug-in, or null when the host has no
// edit manager. The host deletes the plug-in when it is done with it.
extern "C" QVApertureEditPlugIn* QVApertureEditPlugInCreate(QVApertureAPIManager* apiManager);
using QVApertureEditPlugInFactory = QVApertureEditPlugIn* (*)(QVApertureAPIManager*);
inline constexpr const char* kQVApertureEditPlugInFactoryName = "QVApertureEditPlugInCreate";
