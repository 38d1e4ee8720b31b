#pragma once
// The members of a record's JSON object that this program does not interpret, kept and written
// back so that a project saved by another version loses nothing. The map lives behind a pointer,
// so a record's header needs only the JSON tree's names: what reads or writes an extra includes
// model/JSONValue.hpp. A value: copying a record copies its extras (the members' contents are
// shared, see JSONValue). A record without extras holds no map at all.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "model/JSONValueFwd.hpp"

namespace vantora {

class JSONExtras {
public:
    using iterator = JSONObject::iterator;
    using const_iterator = JSONObject::const_iterator;
    using value_type = JSONObject::value_type;

    JSONExtras();
    JSONExtras(JSONObject object);
    JSONExtras(const JSONExtras& other);
    JSONExtras(JSONExtras&& other) noexcept;
    JSONExtras& operator=(const JSONExtras& other);
    JSONExtras& operator=(JSONExtras&& other) noexcept;
    ~JSONExtras();

    // The members (an empty map when there are none).
    const JSONObject& object() const;
    operator const JSONObject&() const { return object(); }
    // The members to change in place.
    JSONObject& edit();

    bool empty() const;
    std::size_t size() const;
    bool contains(std::string_view key) const;
    std::size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }

    const_iterator begin() const;
    const_iterator end() const;
    iterator begin();
    iterator end();
    const_iterator find(std::string_view key) const;
    iterator find(std::string_view key);
    // The member under `key`; throws std::out_of_range when there is none.
    const JSONValue& at(std::string_view key) const;
    JSONValue& at(std::string_view key);
    // The member under `key`, made null when there was none.
    JSONValue& operator[](const std::string& key);

    void insert_or_assign(std::string key, JSONValue value);
    // Removes the member; 1 when it was there.
    std::size_t erase(std::string_view key);
    void clear();

    friend bool operator==(const JSONExtras& a, const JSONExtras& b);

private:
    std::unique_ptr<JSONObject> object_;
};

} // namespace vantora
