#include "devserver/VisibleRows.hpp"

#include <algorithm>
#include <cmath>

#include <gtkmm/root.h>

namespace vantora {

VisibleRows::VisibleRows(Gtk::ScrolledWindow& scroller, Make make, Bind bind, int spacing)
    : Glib::ObjectBase("VantoraVisibleRows"), scroller_(scroller), make_(std::move(make)), bind_(std::move(bind)),
      spacing_(spacing) {
    set_overflow(Gtk::Overflow::HIDDEN);
    // The height of a row as the factory makes it (rows keep one height: their texts are cut).
    Gtk::Widget* sample = make_();
    sample->set_parent(*this);
    int minimum = 0, natural = 0, minimumBaseline = -1, naturalBaseline = -1;
    sample->measure(Gtk::Orientation::VERTICAL, -1, minimum, natural, minimumBaseline, naturalBaseline);
    rowHeight_ = std::max(1, natural);
    sample->set_child_visible(false);
    slots_.push_back({sample, none});
    scroller_.set_child(*this);
    auto adjustment = scroller_.get_vadjustment();
    adjustment->signal_value_changed().connect([this] { update(false); });
    adjustment->signal_changed().connect([this] { update(false); });
}

VisibleRows::~VisibleRows() {
    for (Slot& slot : slots_) slot.row->unparent();
}

void VisibleRows::show(std::size_t count) {
    if (count != count_) {
        count_ = count;
        queue_resize();
    }
    update(true);
}

void VisibleRows::update(bool rebindAll) {
    auto adjustment = scroller_.get_vadjustment();
    const double top = std::max(0.0, adjustment->get_value());
    // Before the first allocation the page size is 0: the window's height is assumed then (a
    // common one when the list is not in a window yet), so that the page size the scroller sets
    // after allocating the list only hides rows and never needs rows placed again.
    double page = adjustment->get_page_size();
    if (page <= 0) {
        auto* window = dynamic_cast<Gtk::Widget*>(scroller_.get_root());
        page = window && window->get_height() > 0 ? window->get_height() : 1200.0;
    }
    const std::size_t first = static_cast<std::size_t>(top / pitch());
    const std::size_t last =
        std::min(count_, static_cast<std::size_t>(std::ceil((top + page) / pitch())) + 1);  // one past
    const std::size_t needed = last > first ? last - first : 0;
    while (slots_.size() < needed) {
        Gtk::Widget* row = make_();
        row->set_parent(*this);
        row->set_child_visible(false);
        slots_.push_back({row, none});
    }
    // Rows that keep their entry stay as they are; the others take the entries now in view.
    std::vector<bool> placed(needed, false);
    std::vector<Slot*> free;
    for (Slot& slot : slots_) {
        if (!rebindAll && slot.position != none && slot.position >= first && slot.position < last)
            placed[slot.position - first] = true;
        else
            free.push_back(&slot);
    }
    std::size_t next = 0;
    bool bound = false;
    for (std::size_t i = 0; i < needed; ++i) {
        if (placed[i]) continue;
        bound = true;
        Slot& slot = *free[next++];
        slot.position = first + i;
        bind_(*slot.row, slot.position);
        slot.row->set_child_visible(true);
    }
    // Rows that only leave the view need no new places (hidden rows are not drawn). Asking for
    // an allocation here would also come too late when the scroller sets its page size after
    // allocating the list, and the list would be drawn without a current allocation.
    bool hidden = false;
    for (; next < free.size(); ++next) {
        hidden = hidden || free[next]->position != none;
        free[next]->position = none;
        free[next]->row->set_child_visible(false);
    }
    if (bound)
        queue_allocate();
    else if (hidden)
        queue_draw();
}

Gtk::SizeRequestMode VisibleRows::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::CONSTANT_SIZE; }

void VisibleRows::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                int& naturalBaseline) const {
    minimumBaseline = naturalBaseline = -1;
    if (orientation == Gtk::Orientation::VERTICAL) {
        const int height = count_ ? static_cast<int>(count_) * pitch() - spacing_ : 0;
        minimum = natural = height;
        return;
    }
    // As narrow as the scroller lets it be; rows cut their texts to the width they get.
    minimum = 0;
    natural = 0;
}

void VisibleRows::size_allocate_vfunc(int width, int, int) {
    for (Slot& slot : slots_) {
        if (slot.position == none) continue;
        int minimum = 0, natural = 0, minimumBaseline = -1, naturalBaseline = -1;
        slot.row->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, minimumBaseline, naturalBaseline);
        const int y = static_cast<int>(slot.position) * pitch();
        slot.row->size_allocate(Gtk::Allocation(0, y, std::max(width, minimum), rowHeight_), -1);
    }
}

} // namespace vantora
