#include "devices/SimulatorLivePreview.hpp"

#include "devices/CaptureErrors.hpp"
#include "devices/SimulatorCapture.hpp"
#include "devices/SimulatorRecordingSession.hpp"
#include "model/ProjectMapSnapshot.hpp"
#include "model/SimulatorCaptureRecipe.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vantora {

namespace {

// How often a new preview looks whether the previous one has closed its session.
constexpr auto closingPoll = std::chrono::milliseconds(20);
// How often the loop looks whether a screen check that outlasted its pause has ended.
constexpr auto checkPoll = std::chrono::milliseconds(4);

} // namespace

// The texture a worker made for one picture, handed to the main thread once the decoding has
// finished (the await orders the two); let go if nobody takes it.
struct LiveTextureSlot {
    GdkTexture* texture = nullptr;
    ~LiveTextureSlot() {
        if (texture) g_object_unref(texture);
    }
};

SimulatorLivePreview& SimulatorLivePreview::shared() {
    static SimulatorLivePreview service;
    return service;
}

Glib::RefPtr<Gdk::Texture> SimulatorLivePreview::decodeTexture(std::string_view png,
                                                              SimulatorCapturedImage::Header header,
                                                              std::optional<Size> fitInto) {
    const double scale = fitInto && fitInto->width >= 1 && fitInto->height >= 1
                             ? std::min({1.0, fitInto->width / header.width, fitInto->height / header.height})
                             : 1.0;
    if (scale < 1) {
        // Decoded and scaled down here: the main thread draws only the pixels shown.
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader) return {};
        bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
        ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
        GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        GdkTexture* texture = nullptr;
        if (pixbuf && gdk_pixbuf_get_width(pixbuf) == header.width && gdk_pixbuf_get_height(pixbuf) == header.height) {
            const int width = std::max(1, static_cast<int>(std::lround(header.width * scale)));
            const int height = std::max(1, static_cast<int>(std::lround(header.height * scale)));
            if (GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, width, height, GDK_INTERP_BILINEAR)) {
                texture = gdk_texture_new_for_pixbuf(scaled);
                g_object_unref(scaled);
            }
        }
        g_object_unref(loader);
        return texture ? Glib::wrap(texture) : Glib::RefPtr<Gdk::Texture>();
    }
    GBytes* bytes = g_bytes_new(png.data(), png.size());
    GdkTexture* texture = gdk_texture_new_from_bytes(bytes, nullptr);
    g_bytes_unref(bytes);
    if (!texture) return {};
    if (gdk_texture_get_width(texture) != header.width || gdk_texture_get_height(texture) != header.height) {
        g_object_unref(texture);
        return {};
    }
    return Glib::wrap(texture);
}

SimulatorLivePreview::Token SimulatorLivePreview::start(std::string frameID, SimulatorCaptureRecipe recipe,
                                                        SimulatorCapture& service, Valid valid, ImageHandler image,
                                                        StatusHandler status, EndHandler ended,
                                                        DisplaySize displaySize) {
    std::shared_ptr<Job> previous = job_;
    if (previous) previous->cancel.cancel();
    if (clear_) {
        auto clear = std::move(clear_);
        clear_ = nullptr;
        clear();  // the previous frame loses its picture now, before its session has closed
    }
    const Token token = newUppercaseUUID();
    activeID_ = token;
    frameID_ = std::move(frameID);
    clear_ = [image] {
        if (image) image(std::nullopt);
    };
    if (status) status(startingText);
    auto job = std::make_shared<Job>();
    job_ = job;
    Callbacks callbacks{std::move(valid), std::move(image), std::move(status), std::move(ended), std::move(displaySize)};
    spawn(poll(this, lifetime_.weak(), token, std::move(previous), job, std::move(recipe), &service, std::move(callbacks)),
          [job](std::exception_ptr) { job->ended = true; });
    return token;
}

void SimulatorLivePreview::stop(const Token& token) {
    stopped_.push_back(token);
    if (!activeID_ || *activeID_ != token) return;
    if (job_) job_->cancel.cancel();  // the field keeps the task until it ends
    if (clear_) {
        auto clear = std::move(clear_);
        clear_ = nullptr;
        clear();
    }
    activeID_.reset();
    frameID_.reset();
}

Task<void> SimulatorLivePreview::stopCurrentAndWait() {
    std::shared_ptr<Job> running = job_;
    if (activeID_) stop(*activeID_);
    if (!running) co_return;
    while (!running->ended) co_await sleepFor(closingPoll);
}

SimulatorCapturedImage::Decoder SimulatorLivePreview::textureDecoder(std::shared_ptr<LiveTextureSlot> slot,
                                                                    std::optional<Size> fitInto) {
    // The worker checks the picture by making its texture: one decoding for both.
    return [slot, fitInto](std::string_view png, SimulatorCapturedImage::Header header) {
        Glib::RefPtr<Gdk::Texture> texture = decodeTexture(png, header, fitInto);
        if (!texture) return false;
        slot->texture = static_cast<GdkTexture*>(g_object_ref(texture->gobj()));
        return true;
    };
}

Glib::RefPtr<Gdk::Texture> SimulatorLivePreview::takeTexture(LiveTextureSlot& slot) {
    GdkTexture* texture = slot.texture;
    slot.texture = nullptr;
    return texture ? Glib::wrap(texture) : Glib::RefPtr<Gdk::Texture>();
}

// One screen check running on its own; the loop reads the outcome once it has ended.
struct SimulatorLivePreview::ScreenCheck {
    bool ended = false;
    std::exception_ptr error;
    Clock::Duration took{0};
};

std::shared_ptr<SimulatorLivePreview::ScreenCheck> SimulatorLivePreview::startScreenCheck(
    std::shared_ptr<SimulatorRecordingSession> session) {
    auto check = std::make_shared<ScreenCheck>();
    const Clock::Duration started = Clock::current().now();
    auto run = [](std::shared_ptr<SimulatorRecordingSession> running) -> Task<void> {
        auto checking = running->checkLiveScreen();
        co_await std::move(checking);
    };
    spawn(run(std::move(session)), [check, started](std::exception_ptr error) {
        check->error = error;
        check->took = Clock::current().now() - started;
        check->ended = true;
    });
    return check;
}

Task<void> SimulatorLivePreview::settle(std::shared_ptr<ScreenCheck> check) {
    while (!check->ended) co_await sleepFor(checkPoll);
}

Task<std::optional<SimulatorLiveImage>> SimulatorLivePreview::nextImage(std::shared_ptr<SimulatorRecordingSession> session,
                                                                       std::optional<Size> fitInto) {
    auto slot = std::make_shared<LiveTextureSlot>();
    auto next = session->nextLiveImage(textureDecoder(slot, fitInto), true);
    std::optional<SimulatorCapturedImage> picture = co_await std::move(next);
    Glib::RefPtr<Gdk::Texture> texture = takeTexture(*slot);
    if (!picture || !texture) co_return std::nullopt;
    co_return SimulatorLiveImage{std::move(*picture), std::move(texture)};
}

Task<SimulatorLiveImage> SimulatorLivePreview::load(std::string png, std::optional<Size> fitInto) {
    auto slot = std::make_shared<LiveTextureSlot>();
    auto loading = SimulatorCapturedImage::load(std::move(png), textureDecoder(slot, fitInto));
    SimulatorCapturedImage picture = co_await std::move(loading);
    co_return SimulatorLiveImage{std::move(picture), takeTexture(*slot)};
}

Task<void> SimulatorLivePreview::poll(SimulatorLivePreview* self, Lifetime::Weak alive, Token token,
                                      std::shared_ptr<Job> previous, std::shared_ptr<Job> job,
                                      SimulatorCaptureRecipe recipe, SimulatorCapture* service, Callbacks callbacks) {
    const CancellationToken cancelled = job->cancel.token();
    // The previous preview's session closes completely before this one starts its own.
    if (previous) {
        while (!previous->ended) co_await sleepFor(closingPoll);
    }
    auto active = [&] { return alive && self->activeID_ == token; };
    auto stillWanted = [&] { return active() && (!callbacks.valid || callbacks.valid()); };
    if (!active()) co_return;
    if (cancelled.isCancelled() || !stillWanted()) {
        // Quiet ending: no session was made.
        if (callbacks.image) callbacks.image(std::nullopt);
        self->activeID_.reset();
        self->frameID_.reset();
        self->clear_ = nullptr;
        self->job_.reset();
        if (callbacks.ended) callbacks.ended(std::nullopt);
        co_return;
    }

    std::shared_ptr<SimulatorRecordingSession> session;
    std::shared_ptr<ScreenCheck> check;  // the next picture's, once started
    std::exception_ptr error;
    std::uint64_t stopOnCancel = 0;
    try {
        session = SimulatorRecordingSession::make(recipe, *service, SimulatorRecordingSession::Mode::live);
        // A stop while the runner is starting closes the session at once (its start returns then).
        stopOnCancel = cancelled.onCancel([weak = std::weak_ptr<SimulatorRecordingSession>(session)] {
            if (auto running = weak.lock()) running->cancel("live preview stopped");
        });
        auto starting = session->start();
        co_await std::move(starting);
        cancelled.checkCancellation();
        Clock::Duration checkTook{0};
        while (stillWanted()) {
            // The screen is checked, then the newest picture taken. The check of every picture
            // but the first already runs during the pause before it.
            if (!check) check = startScreenCheck(session);
            auto checking = settle(check);
            co_await std::move(checking);
            if (check->error) std::rethrow_exception(std::exchange(check, nullptr)->error);
            checkTook = std::exchange(check, nullptr)->took;
            cancelled.checkCancellation();
            auto next = nextImage(session, callbacks.displaySize ? callbacks.displaySize() : std::nullopt);
            std::optional<SimulatorLiveImage> picture = co_await std::move(next);
            cancelled.checkCancellation();
            if (picture) {
                if (!stillWanted()) break;
                if (callbacks.image) callbacks.image(picture);
                if (callbacks.status) callbacks.status("Live \u00b7 " + recipe.deviceName);
            }
            // The pause. The next check starts as long before its end as the last one took (and
            // a little more), so that the screen it vouches for is the one at the pause's end.
            // The end is fixed now: starting the check's process holds the main thread a while
            // (tens of milliseconds on a busy machine), which must not lengthen the pause.
            const auto pause = std::chrono::duration_cast<Clock::Duration>(pollInterval);
            const Clock::Duration pauseEnd = Clock::current().now() + pause;
            const Clock::Duration lead = std::min<Clock::Duration>(pause, checkTook + checkTook / 4);
            co_await sleepFor(pause - lead, cancelled);
            if (!stillWanted()) break;
            check = startScreenCheck(session);
            co_await sleepFor(std::max(Clock::Duration(0), pauseEnd - Clock::current().now()), cancelled);
        }
    } catch (...) {
        error = std::current_exception();
    }
    // A check started for a picture that is no longer wanted ends before the session closes:
    // no tool of a stopped preview is left running.
    if (check) {
        auto checking = settle(std::exchange(check, nullptr));
        co_await std::move(checking);
    }
    if (stopOnCancel) cancelled.removeCallback(stopOnCancel);
    // A stopped preview is no failure, whatever its session's start answered to being cut short.
    if (cancelled.isCancelled() || (error && isCancellation(error))) error = nullptr;
    std::optional<std::string> failure;
    if (error) failure = captureErrorDescription(error);
    if (session) {
        auto closing = session->cancelAndWait("live preview");
        co_await std::move(closing);
        if (!failure && !cancelled.isCancelled() && session->failure()) failure = session->failure();
    }
    if (!active()) co_return;
    if (callbacks.status) callbacks.status(failure ? *failure : std::string(stoppedText));
    if (callbacks.image) callbacks.image(std::nullopt);
    if (callbacks.ended) callbacks.ended(failure);
    self->activeID_.reset();
    self->frameID_.reset();
    self->clear_ = nullptr;
    self->job_.reset();
}

} // namespace vantora
