#pragma once
// The window still names the masks and crop by their former folder; the code lives in layercore.
#include "layercore/QVMask.h"
