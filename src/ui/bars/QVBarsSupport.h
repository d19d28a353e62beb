#pragma once
// What the bars share: the light face of the bars' texts, the springs that keep a child at its
// place when its parent is resized, the way a text field reads a number, and the named images the
// bars draw (registered with QVImageLibrary on first use).

#include <QFont>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>

class QVButton;

namespace qvbars {

// "Roboto-Light" at a pixel size; the regular face stands in when the light one is missing.
QFont robotoLight(int pixelSize);

// Springs of a child inside its parent, as the bars were laid out: flexible left margin 1,
// flexible width 2, flexible right margin 4, flexible bottom margin 8, flexible height 16,
// flexible top margin 32. A child with both margins flexible keeps its place in proportion (a
// centred child stays centred); one with no flexible part along an axis keeps its left (top)
// margin. The parent applies them whenever it is resized.
enum Autoresizing : int {
    MinXMargin = 1,
    WidthSizable = 2,
    MaxXMargin = 4,
    MinYMargin = 8,
    HeightSizable = 16,
    MaxYMargin = 32,
};
// The springs act on every resize of a parent that has children with a mask, also one made
// while the parent is hidden, as soon as it is laid out again: a resize event, or layoutSprings.
void setAutoresizingMask(QWidget* child, int mask);
int autoresizingMask(const QWidget* child);
// Lays the children out for the parent's current size now (a hidden parent gets its resize event
// only when it is shown).
void layoutSprings(QWidget* parent);
void resizeWithSprings(QWidget* parent, QSize size);

// A text field's number: leading blanks, an optional sign and digits (and for doubleValue a
// fraction and an exponent); whatever follows is ignored and text that is no number reads as 0.
std::int64_t integerValue(const QString& text);
double doubleValue(const QString& text);

// Registers the bars' named images ("crop_ratio_btn", "leftright_cursor", "gr_rotate_icon",
// "circule_control", "brush_options_cell", "br_1" .. "br_15", ...). Safe to call many times.
void registerImages();
// A three-part bar button drawn at a size (normal or pushed), for the bars' text buttons.
QPixmap buttonImage(QSize size, bool pushed);
// A text button of the bars at a frame: a push button, or one that toggles.
QVButton* barButton(QWidget* parent, const QString& title, QRect frame, bool toggle = false);
// The localized text of a key.
QString localized(const char* key);

}  // namespace qvbars
