#pragma once
// A widget's release step: what it must undo while its GTK widget still exists (unparent the
// children it gave itself as parent, remove tick callbacks, stop timers). A widget goes one of
// two ways, and the step must run in both:
// - disposed by GTK first (a managed widget whose parent goes, a closed window): GTK emits
//   "destroy" while the C++ object and its members are whole; the C++ object goes later, if at all;
// - deleted as a C++ object (a member, a unique_ptr): the destructor runs, the members are
//   destroyed, and only then does the gtkmm base destructor dispose the GTK widget and emit
//   "destroy". A "destroy" handler bound to `this` would run on a destroyed object there.
// Held as a member of the widget, WidgetRelease runs the step once, whichever comes first: the
// "destroy" signal, or run() called from the widget's destructor. Its own destructor disconnects
// the handler, so the base destructor's "destroy" finds nothing bound to the gone object (members
// are destroyed before the base destructor whatever their order).

#include <gtkmm/widget.h>
#include <sigc++/connection.h>

#include <functional>

namespace vantora {

class WidgetRelease {
public:
    WidgetRelease() = default;
    WidgetRelease(const WidgetRelease&) = delete;
    WidgetRelease& operator=(const WidgetRelease&) = delete;
    ~WidgetRelease();

    // Runs `step` when `widget` (normally the owner itself) is destroyed by GTK, unless run()
    // came first. Connect once.
    void connect(Gtk::Widget& widget, std::function<void()> step);

    // Runs the step now unless it ran already, and drops the "destroy" handler. For the owner's
    // destructor: there its members are still whole.
    void run();

    // Whether the step has run.
    bool done() const { return done_; }

private:
    void fire();

    sigc::connection destroyed_;
    std::function<void()> step_;
    bool done_ = false;
};

} // namespace vantora
