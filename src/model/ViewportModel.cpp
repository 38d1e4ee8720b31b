/*
 * Reads, writes and transforms the canvas viewport as a plain value. One field table serves both
 * JSON directions, so a key added there is read and written alike. Panning and zooming return
 * changed copies that keep the extras, and zooming passes its scale through the clamp.
 */
#include "model/ViewportModel.hpp"

#include <cmath>

#include "model/RecordFields.hpp"

namespace vantora {

namespace {
using namespace RecordFieldKinds;
constexpr RecordFieldTable<ViewportModel, 3> fields{{
    finiteNumber<&ViewportModel::scale, true>("scale"),
    finiteNumber<&ViewportModel::panX>("px"),
    finiteNumber<&ViewportModel::panY>("py"),
}};
} // namespace

ViewportModel ViewportModel::fromJSON(const JSONValue& value) { return readRecord(value, fields).value_or(identity()); }

JSONValue ViewportModel::jsonValue() const { return writeRecord(*this, fields); }

double ViewportModel::clampScale(double scale) {
    // Without this test a NaN would pass through both comparisons below and come out as NaN.
    if (std::isnan(scale)) return maximumScale;
    return std::min(std::max(scale, minimumScale), maximumScale);
}

ViewportModel ViewportModel::panned(double byX, double byY) const {
    ViewportModel viewport = *this;
    viewport.panX += byX;
    viewport.panY += byY;
    return viewport;
}

ViewportModel ViewportModel::withPan(double x, double y) const {
    ViewportModel viewport = *this;
    viewport.panX = x;
    viewport.panY = y;
    return viewport;
}

ViewportModel ViewportModel::zoomed(double multiplier, double aroundX, double aroundY) const {
    const double newScale = clampScale(scale * multiplier);
    if (newScale == scale) return *this;
    const double ratio = newScale / scale;
    ViewportModel viewport = *this;
    viewport.scale = newScale;
    // The ratio comes from the clamped scale, so the point also stays put at a limit. From scale 1
    // and panX 80, doubling around 200 gives 200 - 2 × 120 = -40; world x 120 still shows at -40 +
    // 2 × 120 = 200.
    viewport.panX = aroundX - ratio * (aroundX - panX);
    viewport.panY = aroundY - ratio * (aroundY - panY);
    return viewport;
}

std::size_t ViewportModel::hash() const {
    std::size_t seed = hashDouble(scale);
    seed = hashCombine(seed, hashDouble(panX));
    seed = hashCombine(seed, hashDouble(panY));
    return hashCombine(seed, hashJSONObject(extras));
}

} // namespace vantora
