#pragma once
// The pictures of the preset groups: the image library's "cat_prev_<name>" (the group chooser's
// buttons) and "cat_prev_<name>_sm" (the side panel's header) of the library's image names. The
// groups the application knows (the fixed group order) have pictures drawn here: a small scene in
// the group's character above its name; the header takes the scene alone. A group without a
// picture (a folder the application does not know) gets a placeholder of 100 by 120 points: the
// group's name in white, 15 points, centred on grey; a name too wide for one line is wrapped at
// its blanks.

#include <QPixmap>
#include <string>

class QVPresetManager;

class QVPresetGroupImages {
public:
    static constexpr int kPlaceholderWidth = 100, kPlaceholderHeight = 120, kPlaceholderMargin = 4;
    // The small picture: a square of this many points, drawn at twice the density.
    static constexpr int kSmallSide = 25;
    static constexpr int kNameBandHeight = 24;
    static QPixmap imageForPresetGroupIndex(QVPresetManager& library, std::size_t index);
    // The small picture, or a null pixmap.
    static QPixmap thimbForPresetGroupIndex(QVPresetManager& library, std::size_t index);
    static QPixmap placeholder(const QString& groupName);
    // The drawn picture of a group of the fixed order (null for any other name): 100 by 120 with
    // the name, or the small square without it.
    static QPixmap drawnPicture(const std::string& groupName, bool small);
    // Puts the drawn pictures into the image library under their image names (once).
    static void registerGroupPictures();
};
