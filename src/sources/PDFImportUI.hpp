#pragma once
// The interactive side of the PDF import: a run turns files (images and PDFs in any mix) into
// one list of image items, showing on the window, for each PDF, the page-range sheet ("Import PDF
// pages") and the progress sheet while pages render on a worker, and the error alert when the run
// fails. All or nothing: the completion gets every item of every file, or an empty list (after a
// cancellation, a failure, or when the window is no longer visible). Main thread only.

#include "sources/PDFPageImporter.hpp"

#include "platform/Task.hpp"

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

// The accessory of the page-range sheet: the "Pages" caption, the range field and a status line.
class PDFPageSelectionView : public Gtk::Box {
public:
    PDFPageSelectionView(std::int64_t pageCount, std::int64_t limit);
    // Parses the field, updates the status line, calls onValidityChange.
    void refresh();
    std::optional<std::vector<std::int64_t>> selectedPages() const;
    std::function<void(bool)> onValidityChange;
    Gtk::Entry& rangeField() { return rangeField_; }
    Gtk::Label& status() { return status_; }

private:
    std::int64_t pageCount_;
    std::int64_t limit_;
    Gtk::Entry rangeField_;
    Gtk::Label status_;
};

class PDFImportUI {
public:
    static constexpr std::int64_t pagesPerRun = 50;
    static constexpr std::int64_t bytesPerRun = 67'108'864;

    using ImageItems = std::function<std::vector<JSONObject>(const std::string& path)>;
    using Completion = std::function<void(std::vector<JSONObject> items)>;

    // Starts a run; cancelling the returned source ends it (the completion then gets nothing).
    static std::shared_ptr<CancellationSource> prepare(std::vector<std::string> paths, Gtk::Window* window,
                                                       ImageItems imageItems, Completion completion);
};

} // namespace vantora
