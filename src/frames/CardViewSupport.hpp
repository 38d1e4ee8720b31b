#pragma once
// Small drawing, layout and input helpers shared by the views of a frame card (FrameCardView
// and its parts). Inside the frames library only.

#include "look/VTDesign.hpp"
#include "platform/Geometry.hpp"

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include <functional>

namespace vantora::CardViewSupport {

// A length in whole pixels for an allocation: finite, at least 0, at most 2^20.
int pixelLength(double value);
// A finite coordinate within ±10^7.
float coordinate(double value);
// Allocates a child at a rectangle of its parent.
void place(Gtk::Widget& child, const Rect& rect);
graphene_rect_t grect(const Rect& r);
GdkRGBA rgba(const VTColor& c);
// A rounded rectangle with its own radius per corner (top-left, top-right, bottom-right,
// bottom-left), each limited to half the shorter side.
GskRoundedRect rounded(const Rect& r, double tl, double tr, double br, double bl);
void fillRounded(GtkSnapshot* s, const Rect& r, double radius, const VTColor& color);
void setCursorName(Gtk::Widget& widget, const char* name);
// Whether the primary button is held now, as the window system says.
bool primaryButtonHeld(Gtk::Widget& widget);
// The card's opacity as the chrome rule reads it. GTK keeps opacity in steps of 1/255, so a
// card set to 0.5 reads back as 128/255; that still counts as "0.5 or less".
double chromeOpacity(const Gtk::Widget& widget);
// Where the widget's `point` (its origin by default) falls within a device pixel of its window
// (points, [0, 1/scale)): a still texture is made on the window's pixel grid (CardStillImage).
graphene_point_t pixelPhase(Gtk::Widget& widget, double scale, graphene_point_t point = GRAPHENE_POINT_INIT(0, 0));

} // namespace vantora::CardViewSupport
