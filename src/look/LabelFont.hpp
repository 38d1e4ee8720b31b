#pragma once
// A label's font size and weight as the design gives them (points as device-independent pixels).

namespace Gtk {
class Label;
}

namespace vantora {

inline constexpr int labelWeightRegular = 400;
inline constexpr int labelWeightMedium = 500;
inline constexpr int labelWeightSemibold = 600;

// Sets the label's font size (in points, taken as pixels) and weight, replacing its attributes.
void setLabelFont(Gtk::Label& label, double size, int weight = labelWeightRegular);

} // namespace vantora
