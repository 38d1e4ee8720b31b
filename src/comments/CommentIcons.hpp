#pragma once
// The icon names of the comment views' symbols: the shared symbol table, else a theme icon of the
// same meaning.

#include "platform/ui/Symbols.hpp"

#include <string>
#include <string_view>

namespace vantora::CommentIcons {

inline std::string iconName(std::string_view symbol) {
    if (auto name = Symbols::iconName(symbol)) return *name;
    if (symbol == "circle") return "radio-symbolic";
    if (symbol == "line.3.horizontal.decrease.circle" || symbol == "line.3.horizontal.decrease.circle.fill") {
        return "view-sort-descending-symbolic";
    }
    if (symbol == "ellipsis.circle") return "view-more-symbolic";
    if (symbol == "sidebar.trailing") return "sidebar-show-right-symbolic";
    if (symbol == "arrow.uturn.backward.circle") return "edit-undo-symbolic";
    if (symbol == "arrow.down.document") return "document-save-symbolic";
    return "image-missing";
}

} // namespace vantora::CommentIcons
