#pragma once
// Swap files of images whose pixels are moved to disk. Several images can share one file
// (copies share the file of the image they were made from); the file is deleted when its
// last user unregisters it.

#include <string>

namespace qv {

void registerSwapPath(const std::string& path);
void unregisterSwapPath(const std::string& path);
// Number of users of a swap file (0 when unknown).
int swapPathUseCount(const std::string& path);

}  // namespace qv
