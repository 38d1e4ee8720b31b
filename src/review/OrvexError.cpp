/*
 * Builds the sentence for a failed system call and keeps its errno beside it.
 */
#include "review/OrvexError.hpp"

#include <cstring>

namespace vantora {

OrvexError OrvexError::fromErrno(const std::string& action, const std::string& name, int errnoValue) {
    return system(action + " \u201C" + name + "\u201D: " + std::strerror(errnoValue), errnoValue);
}

} // namespace vantora
