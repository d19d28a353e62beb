#pragma once
// The steps of a brush stroke the canvas hands to whoever paints it: the stroke begins (no
// point), continues through each point the brush reaches, and ends (no point).

#include <cstdint>

enum class QVStrokePhase : std::int8_t { Begins = 0, Continues = 1, Ends = 2 };
