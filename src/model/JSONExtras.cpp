/*
 * Gives a record's extra JSON members value semantics over a map that may be absent. Const access
 * goes through object(), which substitutes a shared empty map and so allocates nothing, while
 * non-const iteration, lookup and insertion go through edit(), which creates the map on demand. A
 * null pointer and an empty map therefore both occur and must mean the same to callers.
 */
#include "model/JSONExtras.hpp"

#include <stdexcept>

#include "model/JSONValue.hpp"

namespace vantora {

namespace {

const JSONObject& emptyObject() {
    static const JSONObject empty;
    return empty;
}

// Returns null for an empty map too, so a copy drops a map that edit() created but nothing filled.
std::unique_ptr<JSONObject> copyOf(const std::unique_ptr<JSONObject>& object) {
    if (!object || object->empty()) return nullptr;
    return std::make_unique<JSONObject>(*object);
}

} // namespace

JSONExtras::JSONExtras() = default;
JSONExtras::JSONExtras(JSONObject object) {
    if (!object.empty()) object_ = std::make_unique<JSONObject>(std::move(object));
}
JSONExtras::JSONExtras(const JSONExtras& other) : object_(copyOf(other.object_)) {}
JSONExtras::JSONExtras(JSONExtras&& other) noexcept = default;
JSONExtras& JSONExtras::operator=(const JSONExtras& other) {
    if (this != &other) object_ = copyOf(other.object_);
    return *this;
}
JSONExtras& JSONExtras::operator=(JSONExtras&& other) noexcept = default;
// Defined here, where JSONValue is complete, because destroying the map destroys its values.
JSONExtras::~JSONExtras() = default;

const JSONObject& JSONExtras::object() const { return object_ ? *object_ : emptyObject(); }

JSONObject& JSONExtras::edit() {
    if (!object_) object_ = std::make_unique<JSONObject>();
    return *object_;
}

bool JSONExtras::empty() const { return !object_ || object_->empty(); }
std::size_t JSONExtras::size() const { return object_ ? object_->size() : 0; }
bool JSONExtras::contains(std::string_view key) const { return object_ && object_->find(key) != object_->end(); }

JSONExtras::const_iterator JSONExtras::begin() const { return object().begin(); }
JSONExtras::const_iterator JSONExtras::end() const { return object().end(); }
// Both ends come from the same map: whichever call runs first creates it, and the other finds it
// there.
JSONExtras::iterator JSONExtras::begin() { return edit().begin(); }
JSONExtras::iterator JSONExtras::end() { return edit().end(); }
JSONExtras::const_iterator JSONExtras::find(std::string_view key) const { return object().find(key); }
JSONExtras::iterator JSONExtras::find(std::string_view key) { return edit().find(key); }

const JSONValue& JSONExtras::at(std::string_view key) const {
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("no extra named " + std::string(key));
    return it->second;
}

// A failed lookup on a non-const object without a map still leaves an empty one allocated, since
// find() goes through edit().
JSONValue& JSONExtras::at(std::string_view key) {
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("no extra named " + std::string(key));
    return it->second;
}

JSONValue& JSONExtras::operator[](const std::string& key) { return edit()[key]; }

void JSONExtras::insert_or_assign(std::string key, JSONValue value) {
    edit().insert_or_assign(std::move(key), std::move(value));
}

// Removing the last member keeps the empty map; clear() frees it.
std::size_t JSONExtras::erase(std::string_view key) {
    if (!object_) return 0;
    const auto it = object_->find(key);
    if (it == object_->end()) return 0;
    object_->erase(it);
    return 1;
}

void JSONExtras::clear() { object_.reset(); }

// Comparing through object() makes a missing map equal to an empty one.
bool operator==(const JSONExtras& a, const JSONExtras& b) { return a.object() == b.object(); }

} // namespace vantora
