#pragma once
// The live device preview over a card's page: the device's newest screen, fitted into the page
// area and centred on a dark backdrop, and a small status label at its bottom edge. View-only:
// it takes no pointer events, so the card is selected and dragged through it as usual. The
// picture arrives as a texture decoded on a worker; showing one only swaps it.

#include <gdkmm/texture.h>
#include <gtkmm/label.h>
#include <gtkmm/widget.h>

#include <string>

namespace vantora {

class FrameLiveOverlay : public Gtk::Widget {
public:
    FrameLiveOverlay();
    ~FrameLiveOverlay() override;

    // The picture drawn (none: only the status label, over the card's own content).
    void setTexture(Glib::RefPtr<Gdk::Texture> texture);
    const Glib::RefPtr<Gdk::Texture>& texture() const { return texture_; }
    // The status text; empty hides the label.
    void setStatus(const std::string& text);
    std::string status() const { return label_.get_visible() ? std::string(label_.get_text()) : std::string(); }
    Gtk::Label& statusLabel() { return label_; }
    // How many pictures were shown (each new texture counts once).
    std::uint64_t texturesShown() const { return shown_; }

protected:
    void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    Glib::RefPtr<Gdk::Texture> texture_;
    Gtk::Label label_;
    std::uint64_t shown_ = 0;
};

} // namespace vantora
