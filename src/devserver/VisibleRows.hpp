#pragma once
// A list of equally tall rows inside a scrolled window that makes and binds row widgets only for
// the rows in view: a list of thousands of entries costs a screenful of rows, and a new list
// rebinds only those. (The toolkit's list view keeps about two hundred rows around what is shown
// and builds most of them again whenever its list changes.) Main thread only.

#include <gtkmm/adjustment.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/widget.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace vantora {

class VisibleRows : public Gtk::Widget {
public:
    using Make = std::function<Gtk::Widget*()>;  // a new row, not yet parented
    using Bind = std::function<void(Gtk::Widget& row, std::size_t position)>;

    // Puts itself into `scroller`. Rows are `spacing` apart; their height is that of a new row.
    VisibleRows(Gtk::ScrolledWindow& scroller, Make make, Bind bind, int spacing);
    ~VisibleRows() override;

    // A new list of `count` entries: every row in view is bound again.
    void show(std::size_t count);
    std::size_t count() const { return count_; }
    // Row widgets made so far (what a screenful needs).
    std::size_t rowsMade() const { return slots_.size(); }
    int pitch() const { return rowHeight_ + spacing_; }
    // The row bound to the entry at `position`, when it is in view.
    Gtk::Widget* rowAt(std::size_t position) const {
        for (const Slot& slot : slots_)
            if (slot.position == position) return slot.row;
        return nullptr;
    }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    struct Slot {
        Gtk::Widget* row = nullptr;
        std::size_t position = none;
    };
    void update(bool rebindAll);

    Gtk::ScrolledWindow& scroller_;
    Make make_;
    Bind bind_;
    int spacing_ = 0;
    int rowHeight_ = 1;
    std::size_t count_ = 0;
    std::vector<Slot> slots_;
};

} // namespace vantora
