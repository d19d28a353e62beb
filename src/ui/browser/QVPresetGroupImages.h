#pragma once
// The pictures of the preset groups: the image library's "cat_prev_<name>" (the group chooser's
// buttons) and "cat_prev_<name>_sm" (the side panel's header) of the library's image names. A
// group without a picture gets a placeholder of 100 by 120 points: the group's name in white, 15
// points, centred on grey; a name too wide for one line is wrapped at its blanks.

#include <QPixmap>

class QVPresetManager;

class QVPresetGroupImages {
public:
    static constexpr int kPlaceholderWidth = 100, kPlaceholderHeight = 120, kPlaceholderMargin = 4;
    static QPixmap imageForPresetGroupIndex(QVPresetManager& library, std::size_t index);
    // The small picture, or a null pixmap.
    static QPixmap thimbForPresetGroupIndex(QVPresetManager& library, std::size_t index);
    static QPixmap placeholder(const QString& groupName);
};
