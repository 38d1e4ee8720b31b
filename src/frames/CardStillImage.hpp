#pragma once
// A still card (or a card's still toolbar) drawn from one texture. Under a software renderer the cost of a pan frame is the
// rasterising of what the cards draw (a blurred shadow, rounded clips, the header's text, the
// border) for every card on every frame, though none of it changes while the view moves. Once a
// card's drawing has stayed the same for a moment, its render nodes are rendered once into a
// texture of the card's own size (shadow included) and the card draws that texture instead: a pan
// frame then composites one texture per card.
//
// "The same drawing" is decided by a key the card makes at every snapshot: the identities of its
// children's render nodes (GTK keeps a child's node for as long as the child asked for no
// redraw, so a page that painted, a title that changed or a header that lit up gives a new one),
// the appearance the card itself draws (border, shadow), its size and the display's scale. A key
// that differs from the texture's drops the texture: the card draws its nodes again and a new
// texture follows once they rest. The nodes of the key are held while the key is, so no node
// address is reused under it. A card that only moved to another place within a device pixel
// (its phase) keeps drawing its texture, on the pixel grid, and the texture of the new phase is
// made once it rests there: a drag of many cards that snapped to a fraction of a pixel, or its
// release, composites textures instead of rasterising every moved card.
//
// Textures are made in the main loop's idle time, a few milliseconds' worth per turn: a drawing
// that rested joins one queue, the queue is worked at idle priority (after the input, layout and
// drawing that are due), and the owners of the textures made are redrawn together once the
// queue is empty. The many cards of a drag that rest at once (each has a texture to make for its
// new phase) then never hold up the release that follows, nor take a frame each. Main thread only.

#include "platform/Task.hpp"

#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <cstddef>

namespace vantora {

class CardStillImage {
public:
    // What the drawing depends on beyond the children's nodes (a card's look, size and scale;
    // not where it stands: see draw's phase).
    static constexpr std::size_t valueCount = 10;
    struct Key {
        std::array<const void*, 2> nodes{};
        std::array<double, valueCount> values{};
        friend bool operator==(const Key&, const Key&) = default;
    };
    // How long a drawing stays the same before its texture is made.
    static constexpr Clock::Duration settleDelay{200};
    // Textures larger than this (device pixels) are not made: a card that big fills most of the
    // window, where its nodes cost what its texture would.
    static constexpr double maximumPixels = 1024.0 * 1024.0;

    CardStillImage() = default;
    ~CardStillImage();
    CardStillImage(const CardStillImage&) = delete;
    CardStillImage& operator=(const CardStillImage&) = delete;

    // Draws `node` (the card's nodes for this snapshot; the call takes it) for `owner` into
    // `snapshot`: the texture when the key is the texture's, the node itself otherwise. `phase`
    // is where the owner's origin falls within a device pixel (points, [0, 1/scale)): the
    // texture is rendered on the window's pixel grid, so it shows what the nodes would, pixel
    // for pixel. At another phase the texture is drawn moved to the grid (by less than half a
    // pixel) until the drawing has rested there for the settle delay; then the texture of
    // that phase replaces it.
    // `allowed` false (a gesture scales the card, stills are off) always draws the node.
    void draw(GtkWidget* owner, GtkSnapshot* snapshot, GskRenderNode* node, const Key& key, graphene_point_t phase, bool allowed);
    // Lets go of the texture and the held nodes (the card left the screen or its window).
    void drop();

    bool holdsTexture() const { return texture_ != nullptr; }
    // How many textures were made (tests, benches).
    int renderCount() const { return renderCount_; }
    // Whether the last draw used the texture.
    bool lastDrawUsedTexture() const { return lastUsedTexture_; }
    // Whether a texture is still to be made for the last drawing (it has not rested yet, or
    // waits in the queue), or one made is still to be drawn.
    bool settling() const { return timer_ != 0 || queued_ || redrawPending_; }
    // How long one turn of the queue may make textures (at least one is made per turn): 4 ms
    // unless a test sets another.
    static void setQueueSlice(std::chrono::microseconds slice);
    // How many turns the queue has taken (tests).
    static int queueTurns();

    // The unwrapped node a child's snapshot stands for: its own cached node, under the
    // transforms and single-child containers the parent's snapshot puts around it.
    static const void* identity(GskRenderNode* node);

    // Stills on or off for every card (tests compare the two; on by default).
    static void setEnabled(bool enabled);
    static bool enabled();

private:
    class SettleQueue;
    // Makes the texture of the rested drawing; true when one was made.
    bool settle();
    void cancelTimer();
    void scheduleSettle(GtkWidget* owner);
    // Leaves the queue and the redraw list.
    void leaveQueue();

    GtkWidget* owner_ = nullptr;       // the card, while a settle is pending
    GskRenderNode* node_ = nullptr;    // the nodes the key stands for (held)
    Key key_;
    bool hasKey_ = false;
    GdkTexture* texture_ = nullptr;    // of node_, when made
    graphene_rect_t textureRect_{};    // where it is drawn, in the card's coordinates
    graphene_point_t phase_{};         // of the last drawing (node_)
    graphene_point_t texturePhase_{};  // of the drawing the texture shows
    Clock* clock_ = nullptr;
    Clock::TimerID timer_ = 0;
    int renderCount_ = 0;
    bool lastUsedTexture_ = false;
    bool queued_ = false;         // in the queue of textures to make
    bool redrawPending_ = false;  // made; the owner is redrawn when the queue empties
    Lifetime lifetime_;
};

} // namespace vantora
