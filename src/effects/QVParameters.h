#pragma once
// The whole parameter family in one include.
#include "effects/QVAmountParameter.h"
#include "effects/QVColorParameter.h"
#include "effects/QVCustomCellParameter.h"
#include "effects/QVGroupingParameter.h"
#include "effects/QVParameter.h"
#include "effects/QVPicWithTitleParameter.h"
#include "effects/QVSepparatorParameter.h"
#include "effects/QVUIElementParameter.h"
