#pragma once
// The comments panel of a project window's comments inspector: a header (title, count, hide
// resolved, More, close), the list of comments (or a centred text when there is nothing to
// show) and a footer with the agent button ("Fix with Claude · 2") and its menu (Copy All,
// Download Markdown…, the agent). The canvas hands it rows after every store change; everything
// the user asks for goes to the delegate (the canvas), which changes the store, and new rows come
// back. Rows come in as shared immutable values. The list is a list view over a model of those
// values: row views are made only for the rows on screen (and reused as it scrolls), and a row
// view is configured again only when its row changed (by pointer), so one edit among thousands
// of comments touches one row. Main thread only.

#include "comments/FixedHeightPicture.hpp"
#include "model/AgentProvider.hpp"
#include "model/StoreViewModels.hpp"
#include "platform/Defaults.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/Task.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <giomm/liststore.h>
#include <gtkmm/listview.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/singleselection.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/overlay.h>
#include <gtkmm/picture.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

class AnnotationPanel;

class AnnotationPanelDelegate {
public:
    virtual ~AnnotationPanelDelegate() = default;
    virtual void annotationPanelDidSelect(AnnotationPanel& panel, const std::string& id) = 0;
    virtual void annotationPanelDidToggleResolved(AnnotationPanel& panel, const std::string& id) = 0;
    virtual void annotationPanelDidRequestCopy(AnnotationPanel& panel, const std::string& id) = 0;
    virtual void annotationPanelDidRequestDelete(AnnotationPanel& panel, const std::string& id) = 0;
    // The panel's close button.
    virtual void annotationPanelDidRequestClose(AnnotationPanel& panel) = 0;
    virtual void annotationPanelDidRequestCopyAll(AnnotationPanel& panel) = 0;
    virtual void annotationPanelDidRequestFixWithCodex(AnnotationPanel& panel) = 0;
    virtual void annotationPanelDidRequestResetCounters(AnnotationPanel& panel) = 0;
    virtual void annotationPanelDidRequestDownloadMarkdown(AnnotationPanel& panel) = 0;
    virtual void annotationPanelDidChangeResolvedVisibility(AnnotationPanel& panel) = 0;
};

// One row: status circle, "#n  frame · 1280×800 · note", the comment (three lines at most, then
// the edit keys) and the element picture.
class AnnotationCellView : public Gtk::Box {
public:
    AnnotationCellView();
    void configure(const std::shared_ptr<const AnnotationInfo>& info, bool showScreenshot,
                   std::function<void(const std::string&)> onToggle);
    const std::shared_ptr<const AnnotationInfo>& info() const { return info_; }
    Gtk::Button& circle() { return circle_; }
    Gtk::Label& metaLabel() { return meta_; }
    Gtk::Label& commentLabel() { return comment_; }
    bool thumbnailShown() const { return thumb_.get_visible(); }
    // The comment text: the comment ("No comment" when empty), then "\nEdits: " and the first six
    // edit keys.
    static std::string commentText(const AnnotationInfo& info);
    // The text of the meta line: "#7  Home · 1280×800 · Resolved by …".
    static std::string metaText(const AnnotationInfo& info);

private:
    std::shared_ptr<const AnnotationInfo> info_;
    std::function<void(const std::string&)> onToggle_;
    std::string tintClass_;
    Gtk::Button circle_;
    Gtk::Box column_{Gtk::Orientation::VERTICAL, 3};
    Gtk::Label meta_;
    Gtk::Label comment_;
    FixedHeightPicture thumb_{72};
};

// One row value in the list's model.
class AnnotationRowItem : public Glib::Object {
public:
    static Glib::RefPtr<AnnotationRowItem> create(std::shared_ptr<const AnnotationInfo> info);
    const std::shared_ptr<const AnnotationInfo>& info() const { return info_; }

protected:
    explicit AnnotationRowItem(std::shared_ptr<const AnnotationInfo> info) : info_(std::move(info)) {}

private:
    std::shared_ptr<const AnnotationInfo> info_;
};

class AnnotationPanel : public Gtk::Box {
public:
    using Rows = std::vector<std::shared_ptr<const AnnotationInfo>>;
    static constexpr const char* hideResolvedKey = "vantora.hideResolvedComments";

    // `preferences` is borrowed and outlives the panel.
    explicit AnnotationPanel(Defaults& preferences);
    ~AnnotationPanel() override;

    AnnotationPanelDelegate* delegate() const { return delegate_; }
    void setDelegate(AnnotationPanelDelegate* delegate) { delegate_ = delegate; }

    void setAnnotations(Rows rows);
    const Rows& annotations() const { return rows_; }
    const Rows& visibleAnnotations() const { return visible_; }
    int setAnnotationsCount() const { return setCount_; }
    bool hidesResolved() const { return hidesResolved_; }
    std::size_t openCommentCount() const;

    void setVisible(bool visible, bool animated);
    // "Copied" on the agent button for 1.5 seconds (restarted by another copy).
    void flashCopied();

    // Whether an agent's command-line tool can be found (the canvas sets it; none: not installed).
    std::function<bool(AgentProvider)> agentToolInstalled;
    // Runs when the agent changes through the fix menu (the canvas restarts the connector then).
    std::function<void()> onAgentChanged;

    // The actions, as the controls run them (tests call them too).
    void onResolvedVisibilityClicked();
    void onFixWithCodexClicked();
    void onCopyAllClicked();
    void onDownloadMarkdownClicked();
    void onResetClicked();
    void onChooseAgent(const std::string& raw);
    void rowClicked(std::size_t index);
    void toggleResolved(const std::string& id);
    // The row menu's actions for a visible row.
    void onRowCopy(const std::string& id);
    void onRowResolve(const std::string& id);
    void onRowDelete(const std::string& id);
    // The items the fix menu shows now: title, enabled, checked (built each time it opens).
    struct MenuItem {
        std::string title;
        bool enabled = true;
        bool checked = false;
        std::string raw;  // the agent's raw value for agent items
    };
    std::vector<MenuItem> fixMenuItems() const;

    // The views, for tests.
    Gtk::Label& countLabel() { return count_; }
    Gtk::Label& emptyLabel() { return empty_; }
    Gtk::Button& fixButton() { return fix_; }
    Gtk::MenuButton& fixMenuButton() { return fixMenu_; }
    Gtk::Button& resolvedButton() { return resolvedButton_; }
    Gtk::MenuButton& moreButton() { return more_; }
    Gtk::Button& resetButton() { return reset_; }
    Gtk::Button& closeButton() { return close_; }
    Gtk::ListView& table() { return table_; }
    // The row view of the visible row at `index`, when that row is on screen (the list makes
    // views only for those); nothing otherwise.
    AnnotationCellView* cell(std::size_t index);
    // How many row views show a row now (about what the list shows, whatever the number of rows).
    std::size_t rowViewCount() const { return cells_.size(); }
    std::optional<std::string> selectedId() const;
    std::string countAccessibilityLabel() const { return countAccessibility_; }
    int rowsConfigured() const { return rowsConfigured_; }

private:
    void renderList();
    void updateExportActions();
    void updateResolvedButton();
    void rebuildFixMenu();
    void showRowMenu(std::size_t index, double x, double y);
    void setUpRowFactory();
    // The index of a row in `visible_` by its value; nothing when it is not shown.
    std::optional<std::size_t> visibleIndexOf(const AnnotationInfo* info) const;

    Defaults& preferences_;
    AnnotationPanelDelegate* delegate_ = nullptr;  // borrowed
    Rows rows_;
    Rows visible_;
    bool hidesResolved_ = false;
    bool screenshotsEnabled_ = true;
    int setCount_ = 0;
    int rowsConfigured_ = 0;
    bool panelVisible_ = false;
    std::optional<Clock::TimerID> copyFeedbackTimer_;
    std::string countAccessibility_;
    NotificationCenter::Subscription providerObserver_;

    Gtk::Box header_{Gtk::Orientation::HORIZONTAL};
    Gtk::Label title_;
    Gtk::Label count_;
    Gtk::Button resolvedButton_;
    Gtk::MenuButton more_;
    Gtk::Popover morePopover_;
    Gtk::Button reset_;
    Gtk::Button close_;
    Gtk::Separator headerSeparator_;
    Gtk::Overlay body_;
    Gtk::ScrolledWindow scroll_;
    Glib::RefPtr<Gio::ListStore<AnnotationRowItem>> model_ = Gio::ListStore<AnnotationRowItem>::create();
    Glib::RefPtr<Gtk::SingleSelection> selection_ = Gtk::SingleSelection::create(model_);
    Rows listed_;  // the rows the model holds, in its order
    Gtk::ListView table_;
    Gtk::Label empty_;
    Gtk::Popover rowMenu_;
    Gtk::Box rowMenuBox_{Gtk::Orientation::VERTICAL};
    std::optional<std::string> rowMenuId_;
    Gtk::Separator footerSeparator_;
    Gtk::Box footer_{Gtk::Orientation::HORIZONTAL, 4};
    Gtk::Button fix_;
    Gtk::MenuButton fixMenu_;
    Gtk::Popover fixPopover_;
    Gtk::Box fixMenuBox_{Gtk::Orientation::VERTICAL};
    std::vector<AnnotationCellView*> cells_;  // the row views bound to a row, owned by their list items
    Lifetime lifetime_;  // last: timers and observers check it
};

} // namespace vantora
