// The folders this program leaves pictures in: the groups' renders and the texture files it makes
// (the layers tests write texture files there too).
#include "StalePictures.h"

namespace {
[[maybe_unused]] const auto* pictures = ::testing::AddGlobalTestEnvironment(
    new testoutput::RemovePicturesOfEarlierBuilds({"layergroups", "textures"}));
}
