#pragma once
// The named images of the panels, drawn here by code and registered with the image library
// once: the group header's background, arrow, check box and reset button; the colour wheel's
// cursor; the tone curve editor's background, knot and handles; the layers panel's buttons and
// row separator. Idempotent; call before a panel or cell is made.

void QVRegisterPanelsImages();
