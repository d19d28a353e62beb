#pragma once
// The sample bracket the start window offers: the resource folder "Zizudo Zeruvud Iza" when the
// installation carries it, else three exposures of a scene drawn here (a bright window in a dark
// room), written once into the user's data folder.

#include <string>
#include <vector>

class QVSampleBracket {
public:
    static constexpr const char* kFolderName = "Zizudo Zeruvud Iza";

    // The folder's files in the listing's order (sorted by name); empty when there is none and
    // none could be made.
    static std::vector<std::string> paths();
    // Writes the drawn bracket into `folder` (made when missing); the paths written, or empty.
    static std::vector<std::string> writeBracket(const std::string& folder, int width = 1200, int height = 800);
};
