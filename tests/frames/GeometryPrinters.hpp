#pragma once
// Readable failure messages for the geometry values of the layout tests.

#include "frames/FrameSnapping.hpp"
#include "platform/Geometry.hpp"

#include <ostream>

namespace vantora {

inline void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
inline void PrintTo(const Size& s, std::ostream* os) { *os << s.width << " x " << s.height; }
inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}

namespace FrameSnapping {
inline void PrintTo(const Guide& g, std::ostream* os) {
    *os << "(" << g.start.x << ", " << g.start.y << ")–(" << g.end.x << ", " << g.end.y << ")";
}
} // namespace FrameSnapping

} // namespace vantora
