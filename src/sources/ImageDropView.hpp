#pragma once
// A framed drop zone that takes files and pictures by drag and drop, by paste and by a click
// that asks its owner to open a chooser. Image mode (the image tab) takes image and PDF files
// and picture data; folder mode (the project tab) takes exactly one folder. The zone reads no
// files itself: it reports through its three callbacks.
//
// Also here: PreviewTile, the 48 × 48 thumbnail of a pending picture with its remove button.

#include "platform/Task.hpp"

#include <gdkmm/clipboard.h>
#include <gdkmm/texture.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/droptarget.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/image.h>

#include <functional>
#include <string>
#include <vector>

namespace vantora {

class ImageDropView : public Gtk::Box {
public:
    explicit ImageDropView(bool folderMode);
    ~ImageDropView() override;

    bool folderMode() const { return folderMode_; }
    bool isEnabled() const { return isEnabled_; }
    // Disabling clears the hover and drag highlights at once.
    void setEnabled(bool enabled);

    std::function<void(std::vector<std::string> paths)> onFiles;
    std::function<void()> onClick;
    std::function<void(Glib::RefPtr<Gdk::Texture> image, std::string name)> onPaste;

    // Takes the clipboard's contents: a PDF file among copied files wins over picture data,
    // which wins over copied picture files. False when the clipboard offers nothing it can take
    // (or in folder mode, or while disabled); the contents are then read asynchronously.
    bool handlePaste();
    bool handlePaste(const Glib::RefPtr<Gdk::Clipboard>& clipboard);
    // A drop as the drop target delivers it: a GdkFileList or a GdkTexture value.
    bool handleDrop(const Glib::ValueBase& value);

    bool hovered() const { return hovered_; }
    bool highlighted() const { return highlighted_; }
    Gtk::Label& hint() { return hint_; }
    Gtk::Label& sub() { return sub_; }
    const Glib::RefPtr<Gtk::DropTarget>& dropTarget() const { return dropTarget_; }
    void setHovered(bool hovered);
    void setHighlighted(bool highlighted);

private:
    void updateAppearance();

    bool folderMode_;
    bool isEnabled_ = true;
    bool hovered_ = false;
    bool highlighted_ = false;
    Gtk::Box stack_{Gtk::Orientation::VERTICAL, 4};
    Gtk::Label hint_;
    Gtk::Label sub_;
    Glib::RefPtr<Gtk::DropTarget> dropTarget_;
    Lifetime lifetime_;  // last: clipboard reads check it
};

class PreviewTile : public Gtk::Overlay {
public:
    PreviewTile(const Glib::RefPtr<Gdk::Texture>& image, std::function<void()> onRemove);
    Gtk::Button& removeButton() { return *remove_; }

private:
    Gtk::Image* picture_;  // managed: the tile owns its children
    Gtk::Button* remove_;
    std::function<void()> onRemove_;
};

} // namespace vantora
