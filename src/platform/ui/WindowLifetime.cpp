#include "platform/ui/WindowLifetime.hpp"

#include <memory>

namespace vantora {

Lifetime::Weak windowLifetime(Gtk::Window& window) {
    // The slot may be copied; every copy shares the one holder, so the first "destroy" ends the
    // lifetime for all.
    auto holder = std::make_shared<std::unique_ptr<Lifetime>>(std::make_unique<Lifetime>());
    Lifetime::Weak weak = (*holder)->weak();
    window.signal_destroy().connect([holder] { holder->reset(); });
    return weak;
}

} // namespace vantora
