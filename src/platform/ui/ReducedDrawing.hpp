#pragma once
// A drawing handed to GTK as one cairo node (a web page whose pixels come in a shared-memory
// buffer rather than a GL texture) and shown much smaller than its size is rasterised again by
// GSK's GL renderer on the main thread, through a filtered scale that reads every source pixel
// with a wide kernel: 10–20 ms for a 1280 × 800 page shown at a tenth. `reduceCairoDrawing`
// replays such a node once at half its size (a bilinear filter at exactly one half averages each
// 2 × 2 block) and halves it again with a 2 × 2 box (exact on premultiplied pixels) until one
// more halving would go below the size it is shown at; the last step to that size is a filtered
// scale of at most 2 ×. The result is a texture of exactly width × height.

typedef struct _GskRenderNode GskRenderNode;
typedef struct _GdkTexture GdkTexture;

namespace vantora {

// The node's drawing at width × height device pixels (a new reference), or nullptr when the node
// is not a cairo node, or either size is below 1 or above the node's own.
GdkTexture* reduceCairoDrawing(GskRenderNode* cairoNode, int width, int height);

} // namespace vantora
