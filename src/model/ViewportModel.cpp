#include "model/ViewportModel.hpp"

#include <cmath>

#include "model/RecordFields.hpp"

namespace vantora {

namespace {
constexpr std::string_view typedKeys[] = {"scale", "px", "py"};
} // namespace

ViewportModel ViewportModel::fromJSON(const JSONValue& value) {
    const JSONObject* object = value.asObject();
    if (!object) return identity();
    ViewportModel viewport;
    if (auto scale = numberField(*object, "scale"); scale && std::isfinite(*scale) && *scale > 0) {
        viewport.scale = *scale;
    }
    if (auto panX = numberField(*object, "px"); panX && std::isfinite(*panX)) viewport.panX = *panX;
    if (auto panY = numberField(*object, "py"); panY && std::isfinite(*panY)) viewport.panY = *panY;
    viewport.extras = extrasOf(*object, typedKeys);
    return viewport;
}

JSONValue ViewportModel::jsonValue() const {
    JSONObject object = extras;
    object.insert_or_assign("scale", JSONValue(scale));
    object.insert_or_assign("px", JSONValue(panX));
    object.insert_or_assign("py", JSONValue(panY));
    return JSONValue(std::move(object));
}

double ViewportModel::clampScale(double scale) {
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
