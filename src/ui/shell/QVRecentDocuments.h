#pragma once
// The recent-documents list: the files the user opened, most recent first, kept in the user
// defaults under "QVRecentDocumentPaths" (at most ten, each once). A write's partial file is never
// one of them.

#include <functional>
#include <string>
#include <vector>

namespace qv {
class UserDefaults;
}

class QVRecentDocuments {
public:
    static constexpr const char* kDefaultsKey = "QVRecentDocumentPaths";
    static constexpr std::size_t kMaximumCount = 10;

    explicit QVRecentDocuments(qv::UserDefaults& defaults) : defaults_(defaults) {}

    std::vector<std::string> paths() const;
    // Puts the file first (removing an older entry of it).
    void noteNewRecentDocument(const std::string& path);
    // Removes the entry of this file wherever it stands; the others keep their order.
    void removeRecentDocument(const std::string& path);
    // Removes the most recent entry; the others keep their order.
    void removeLastRecent();
    void clear();
    // Called after every change.
    void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

private:
    void store(const std::vector<std::string>& paths);

    qv::UserDefaults& defaults_;
    std::function<void()> changed_;
};
