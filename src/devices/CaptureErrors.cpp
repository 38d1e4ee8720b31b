/*
 * Classifies a stored exception by rethrowing it and letting the first matching catch clause
 * decide the result.
 */
#include "devices/CaptureErrors.hpp"

#include "model/SimulatorCaptureFailure.hpp"
#include "platform/Task.hpp"

namespace vantora {

bool isCancellation(const std::exception_ptr& error) {
    // Rethrowing a null pointer is undefined behaviour, so this check has to come first.
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::string captureErrorDescription(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return {};
    } catch (const SimulatorCaptureFailure& failure) {
        return failure.description();
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        // Reached by a thrown value that does not derive from std::exception, such as an int.
        return "The operation failed.";
    }
}

} // namespace vantora
