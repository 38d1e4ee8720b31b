#pragma once
// The pin editor: a dimmed backdrop over the whole project window and, centred on it, a
// draggable card (header with "Comment #n", resolve, More and close buttons; the element's
// picture; the note; six colour swatches and Save). It shows a PinEditPayload, keeps the user's
// working text, colour and edits, and reports every request to its delegate (the canvas); it
// never touches the store. Escape, the close button and a click on the backdrop cancel;
// Ctrl+Return saves while Save is enabled. Main thread only.

#include "comments/FixedHeightPicture.hpp"
#include "comments/PinEditPayload.hpp"
#include "platform/Geometry.hpp"
#include "platform/Task.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/overlay.h>
#include <gtkmm/picture.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/textview.h>

#include <array>
#include <memory>
#include <optional>

namespace vantora {

// A colour swatch: a disc of its colour, a faint rim, and a ring while selected.
class ColorSwatchButton : public Gtk::Button {
public:
    ColorSwatchButton(std::string key, std::string name);
    const std::string& key() const { return key_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

private:
    std::string key_;
    bool selected_ = false;
    Gtk::DrawingArea disc_;
};

class PinEditorModal : public Gtk::Widget {
public:
    PinEditorModal();
    ~PinEditorModal() override;

    void setDelegate(PinEditorDelegate* delegate) { delegate_ = delegate; }  // borrowed; the canvas clears it
    void present(const PinEditPayload& payload);
    void dismiss(bool animated);
    // Shows `image` as the thumbnail when the shown payload has this id.
    void updateScreenshot(const Glib::RefPtr<Gdk::Texture>& image, const std::string& id);
    // Says, where the thumbnail would be, that no picture of the element could be made, when the
    // shown payload has this id and shows no picture.
    void showPictureUnavailable(const std::string& id);

    bool isShown() const { return get_visible() && get_parent(); }
    const std::optional<PinEditPayload>& payload() const { return payload_; }
    const std::string& workingComment() const { return workingComment_; }
    double noteHeight() const { return noteHeight_; }
    bool thumbnailShown() const { return thumb_.get_visible(); }
    bool pictureUnavailableShown() const { return pictureNote_.get_visible(); }
    Gtk::Label& pictureNote() { return pictureNote_; }
    int thumbnailHeight() const { return thumb_.get_height(); }
    Point cardOffset() const { return {offsetX_, offsetY_}; }

    // The views, for tests.
    Gtk::Label& titleLabel() { return title_; }
    Gtk::Button& saveButton() { return save_; }
    Gtk::Button& resolveButton() { return resolve_; }
    Gtk::MenuButton& moreButton() { return more_; }
    Gtk::Button& menuDeleteButton() { return menuDelete_; }
    Gtk::Button& closeButton() { return close_; }
    Gtk::TextView& noteView() { return note_; }
    Gtk::Widget& card() { return card_; }
    Gtk::Widget& header() { return header_; }
    ColorSwatchButton& swatch(std::size_t index) { return *swatches_[index]; }

    // The actions, as the controls run them.
    void saveClicked();
    // Saves what the note, colour and edits hold when they differ from the shown comment and Save
    // is enabled (a way out of the application is taken with the editor open).
    void commitEditing();
    void doCancel();
    void resolveClicked();
    void colorSelected(const std::string& key);
    void menuCopyClicked();
    void menuDeleteClicked();
    void moveCard(double dx, double dy);
    // Replaces the note's text as a user edit would.
    void setNoteText(const std::string& text);

protected:
    void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    void refreshSaveState();
    void updateResolveButton();
    void updateColorSelection();
    void noteChanged();

    PinEditorDelegate* delegate_ = nullptr;
    std::optional<PinEditPayload> payload_;
    std::string workingComment_;
    std::string workingColor_ = "blue";
    std::map<std::string, std::string> workingEdits_;
    double noteHeight_ = 96;
    double offsetX_ = 0;
    double offsetY_ = 0;
    bool settingText_ = false;

    Gtk::Box card_{Gtk::Orientation::VERTICAL};
    Gtk::Box header_{Gtk::Orientation::HORIZONTAL};
    Gtk::Label title_;
    Gtk::Box headerButtons_{Gtk::Orientation::HORIZONTAL, 2};
    Gtk::Button resolve_;
    Gtk::MenuButton more_;
    Gtk::Button close_;
    Gtk::Separator headerSeparator_;
    FixedHeightPicture thumb_{180};
    Gtk::Separator thumbSeparator_;
    Gtk::Label pictureNote_;
    Gtk::Overlay noteOverlay_;
    Gtk::ScrolledWindow noteScroll_;
    Gtk::TextView note_;
    Gtk::Label placeholder_;
    Gtk::Separator footerSeparator_;
    Gtk::Box footer_{Gtk::Orientation::HORIZONTAL};
    Gtk::Box swatchRow_{Gtk::Orientation::HORIZONTAL, 6};
    std::array<std::unique_ptr<ColorSwatchButton>, 6> swatches_;
    Gtk::Button save_;
    Gtk::Popover menu_;
    Gtk::Box menuBox_{Gtk::Orientation::VERTICAL};
    Gtk::Button menuCopy_;
    Gtk::Separator menuSeparator_;
    Gtk::Button menuDelete_;
    Point dragLast_;
    bool dragging_ = false;
    Lifetime lifetime_;  // last: the deferred focus checks it
};

} // namespace vantora
