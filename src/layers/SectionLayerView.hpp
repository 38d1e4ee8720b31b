#pragma once
// The layer under the cards that draws the sections: a rounded area with a faint fill and an
// outline per section (accent outline and four corner handles when selected), a border view
// along the outline that takes presses on 12-point bands for resizing, and a title above the
// top-left corner (the name; drag to move, double click to rename, secondary click for the
// section's menu). It never changes the store: presses, drags, releases, renames and menus go
// to its delegate, the canvas.
//
// Points handed to the delegate are in the layer's coordinates, which are the canvas's (the
// layer covers it). Only titles and border bands take the pointer; everything else falls
// through. Main thread only.

#include "layers/NativeSection.hpp"
#include "platform/Geometry.hpp"
#include "platform/Task.hpp"

#include <gtkmm/widget.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

class SectionLayerView;
class SectionTitleView;
class SectionBorderView;

class SectionLayerViewDelegate {
public:
    virtual ~SectionLayerViewDelegate() = default;
    // A press on a border band (with its edge) or on a title (no edge).
    virtual void sectionLayerDidBegin(SectionLayerView& layer, std::optional<SectionEdge> edge, const std::string& id,
                                      Point at) = 0;
    virtual void sectionLayerDidDragSection(SectionLayerView& layer, const std::string& id, Point at) = 0;
    virtual void sectionLayerDidReleaseSection(SectionLayerView& layer, const std::string& id, Point at) = 0;
    virtual void sectionLayerDidRenameSection(SectionLayerView& layer, const std::string& id, const std::string& name) = 0;
    virtual std::optional<SectionMenu> sectionLayerMenuForSection(SectionLayerView& layer, const std::string& id) = 0;
    virtual void sectionLayerDidChooseMenuItem(SectionLayerView& layer, const SectionMenuItem& item) = 0;
};

// The section titles, in a layer of their own that the canvas stacks above the cards and their
// chrome, so that no card's toolbar covers a title. The section layer owns it, its titles and
// their places; the canvas adds it. Only the titles take the pointer.
class SectionTitleLayer : public Gtk::Widget {
public:
    explicit SectionTitleLayer(SectionLayerView& owner);
    ~SectionTitleLayer() override;

protected:
    void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    bool contains_vfunc(double x, double y) const override;

private:
    SectionLayerView& owner_;  // owns this layer
};

class SectionLayerView : public Gtk::Widget {
public:
    SectionLayerView();
    ~SectionLayerView() override;

    SectionLayerViewDelegate* delegate() const { return delegate_; }
    void setDelegate(SectionLayerViewDelegate* delegate) { delegate_ = delegate; }

    // Replaces the sections; nothing when the list is equal to the current one.
    void setSections(std::vector<NativeSection> sections);
    // Nothing when all three values are unchanged; otherwise lays the sections out again.
    void setView(double scale, double px, double py);
    // Whether a point of the layer lies on a section's title (or its label or editor) or on a
    // border band.
    bool isInteractive(Point at) const;
    // Starts inline renaming on that section's title; nothing when there is none.
    void beginRenaming(const std::string& sectionID);
    // Ends an inline renaming with the typed title, as Return does.
    void commitRenaming();
    // The layer the titles are shown in (the canvas stacks it above the cards).
    SectionTitleLayer& titleLayer() { return titleLayer_; }
    // Places the titles again (a title started or ended editing).
    void queueTitleLayout();

    const std::vector<NativeSection>& sections() const { return sections_; }
    double scale() const { return scale_; }
    double px() const { return px_; }
    double py() const { return py_; }
    int layoutCount() const { return layoutCount_; }

    // The views of a section (tests and the window's routing); nullptr when it has none.
    SectionTitleView* title(const std::string& id) const;
    SectionBorderView* border(const std::string& id) const;
    // The rectangles laid out for a section in the layer's coordinates.
    struct Layout {
        Rect area;
        Rect border;
        Rect title;
    };
    std::optional<Layout> layoutOf(const std::string& id) const;

    // Shows the delegate's menu for a section at a point of the title; false when there is none.
    bool showMenu(const std::string& id, Point at);

    // Called by the section's views.
    void edgePressed(SectionBorderView& border, SectionEdge edge, Point at);
    void borderDragged(SectionBorderView& border, Point at);
    void borderReleased(SectionBorderView& border, Point at);
    void titlePressed(SectionTitleView& title, Point at);
    void titleDragged(SectionTitleView& title, Point at);
    void titleReleased(SectionTitleView& title, Point at);
    void titleRenamed(SectionTitleView& title, const std::string& name);

protected:
    void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
    bool contains_vfunc(double x, double y) const override;

private:
    friend class SectionTitleLayer;
    void layoutSections();
    void allocateTitles();
    Point toLayer(Gtk::Widget& from, Point at) const;

    SectionLayerViewDelegate* delegate_ = nullptr;  // borrowed
    std::vector<NativeSection> sections_;
    double scale_ = 1;
    double px_ = 0;
    double py_ = 0;
    SectionTitleLayer titleLayer_{*this};  // declared before the titles, so it outlives them
    std::map<std::string, std::unique_ptr<SectionTitleView>> titles_;
    std::map<std::string, std::unique_ptr<SectionBorderView>> borders_;
    std::map<std::string, Layout> layouts_;
    int layoutCount_ = 0;
    Lifetime lifetime_;  // last: an open menu's clean-up checks it
};

// The band along a section's outline that takes presses for resizing.
class SectionBorderView : public Gtk::Widget {
public:
    SectionBorderView(std::string sectionID, SectionLayerView& owner);
    ~SectionBorderView() override;
    const std::string& sectionID() const { return sectionID_; }
    std::optional<SectionEdge> edge(Point at) const;

protected:
    void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    bool contains_vfunc(double x, double y) const override;

private:
    std::string sectionID_;
    SectionLayerView& owner_;  // the layer owns this view
    std::optional<SectionEdge> activeEdge_;
};

// The name above a section's top-left corner; renames in place.
class SectionTitleView : public Gtk::Widget {
public:
    static constexpr const char* tooltip =
        "Click to select, drag to move, double-click to rename. Right-click to choose a reference or edit the agent task.";

    SectionTitleView(std::string sectionID, SectionLayerView& owner);
    ~SectionTitleView() override;
    const std::string& sectionID() const { return sectionID_; }
    void setName(const std::string& name, bool selected, const std::optional<std::string>& referenceLabel, bool hasTask);
    const std::string& name() const { return name_; }
    std::string text() const;
    double preferredWidth() const;
    bool isEditing() const { return editor_ != nullptr; }
    Gtk::Widget* editor() const;
    // Whether the keyboard focus is in the editor (its text field).
    bool editorHasFocus() const;
    Gtk::Widget& label();
    void beginEditing();
    void finishEditing(bool commit);

protected:
    void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    struct Parts;
    std::string sectionID_;
    SectionLayerView& owner_;  // the layer owns this view
    std::unique_ptr<Parts> parts_;
    Gtk::Widget* editor_ = nullptr;  // owned through parts_ while editing
    std::string name_;
    Lifetime lifetime_;  // last

public:
    const Lifetime& lifetime() const { return lifetime_; }
};

} // namespace vantora
