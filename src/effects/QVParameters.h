#pragma once
// The whole parameter family in one include.
#include "effects/QVColorParameter.h"
#include "effects/QVCustomCellParameter.h"
#include "effects/QVParameter.h"
#include "effects/QVUIElementParameter.h"
