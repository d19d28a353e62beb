#pragma once
// What the editing area is doing and how it lays out its views. The window chooses both; the
// canvas shows them. The values are the ones the tools have always been numbered by.

#include <cstdint>

// 2 (erase) shows as the brush; 3 and 4 are the special tools: no undo or redo, and the general
// controls are off while they are on.
enum class QVActionState : std::int8_t { Navigate = 0, Brush = 1, Erase = 2, Gradient = 3, Crop = 4 };

// Single is the one view; every other layout shows the picture before and after the edits.
enum class QVCompareLayout : std::int8_t { Single = 0, SideBySide = 1, TopAndBottom = 2, Curtain = 3 };
