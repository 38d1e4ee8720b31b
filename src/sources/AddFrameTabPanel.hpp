#pragma once
// One source panel of the add-frame dialog. A panel either produces an add-frame spec, which
// the dialog hands to the canvas unchanged, or completes the confirmation itself.

#include "model/JSONValueFwd.hpp"

#include <optional>
#include <string>

namespace Gtk {
class Widget;
}

namespace vantora {

class AddFrameTabPanel {
public:
    virtual ~AddFrameTabPanel() = default;
    // The panel's root view, put into the dialog's body.
    virtual Gtk::Widget& view() = 0;
    // The spec the panel would add now; nothing while its input is incomplete.
    virtual std::optional<JSONObject> currentSpec() = 0;
    virtual bool canConfirm() { return currentSpec().has_value(); }
    virtual std::string confirmationTitle() const { return "Add Frames"; }
    // True when the panel completed the confirmation itself; false lets the dialog take the spec.
    virtual bool performConfirmation() { return false; }
    // Clears the panel for a new use of the dialog.
    virtual void reset() {}
    // Called each time the panel's view has been put into the body.
    virtual void willAppear() {}
};

} // namespace vantora
