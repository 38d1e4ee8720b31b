#pragma once
// One flow arrow from one frame's card side to another's.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/JSONExtras.hpp"
#include "model/JSONValueFwd.hpp"
#include "model/LinkSide.hpp"

namespace vantora {

struct LinkModel {
    std::string id;
    std::string fromId;
    LinkSide fromSide = LinkSide::right;
    std::string toId;
    LinkSide toSide = LinkSide::left;
    JSONExtras extras;

    // Reads a link; nothing when the value is not an object or "fromId" or "toId" is not a
    // string. A missing id becomes "ln" + fromId + "-" + toId; a side that names no side
    // becomes right (from) or left (to).
    static std::optional<LinkModel> fromJSON(const JSONValue& value);
    JSONValue jsonValue() const;

    // The number elements of extras "bends", in order, other elements skipped; nothing when the
    // key is missing, is not an array or yields no number. World units; the link drawing gives
    // the coordinates their meaning.
    std::optional<std::vector<double>> bends() const;

    friend bool operator==(const LinkModel&, const LinkModel&) = default;
    std::size_t hash() const;
};

} // namespace vantora

template <>
struct std::hash<vantora::LinkModel> {
    std::size_t operator()(const vantora::LinkModel& link) const noexcept { return link.hash(); }
};
