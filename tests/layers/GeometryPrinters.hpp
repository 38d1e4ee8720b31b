#pragma once
// Readable failure messages for points and rectangles in the routing tests.

#include "platform/Geometry.hpp"

#include <ostream>

namespace vantora {

inline void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}

} // namespace vantora
