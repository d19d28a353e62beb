// The folders this program leaves pictures in: the layer stacks' renders and the texture files it
// makes (the effects tests write texture files there too).
#include "StalePictures.h"

namespace {
[[maybe_unused]] const auto* pictures =
    ::testing::AddGlobalTestEnvironment(new testoutput::RemovePicturesOfEarlierBuilds({"layers", "textures"}));
}
