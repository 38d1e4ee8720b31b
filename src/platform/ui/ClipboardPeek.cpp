/*
 * Answers at once what a clipboard offers, from one of three sources: local content read on the
 * spot, a finished read-ahead, or the bare list of formats. A watched clipboard carries one Ahead
 * record as object data, which starts over under a higher generation at each change signal. A read
 * in flight remembers the generation it began under, so a late answer about older contents is
 * dropped. The last read of a generation to finish marks the offer known, and only then does
 * `peek` return what was read.
 */
#include "platform/ui/ClipboardPeek.hpp"

#include "platform/ui/DroppedFiles.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <string_view>

namespace vantora {

namespace {

const char* textTypes[] = {"text/plain;charset=utf-8", "text/plain", nullptr};
constexpr const char* aheadKey = "vantora-clipboard-peek";

bool beginsWithSVG(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && g_ascii_isspace(text[start])) ++start;
    // Case-sensitive, and only white space is skipped: text that opens with an XML declaration
    // gives false.
    return text.substr(start).starts_with("<svg");
}

// Looks at the offered types alone and transfers no data, so `known`, `files` and `svgText` keep
// their defaults for the caller to fill.
ClipboardOffer formatsOffer(GdkClipboard* clipboard) {
    ClipboardOffer offer;
    GdkContentFormats* formats = gdk_clipboard_get_formats(clipboard);
    offer.fileList = gdk_content_formats_contain_gtype(formats, GDK_TYPE_FILE_LIST) ||
                     gdk_content_formats_contain_mime_type(formats, "text/uri-list");
    offer.svgData = gdk_content_formats_contain_mime_type(formats, "image/svg+xml");
    offer.text = gdk_content_formats_contain_gtype(formats, G_TYPE_STRING) ||
                 gdk_content_formats_contain_mime_type(formats, "text/plain;charset=utf-8") ||
                 gdk_content_formats_contain_mime_type(formats, "text/plain");
    offer.picture = gdk_content_formats_contain_gtype(formats, GDK_TYPE_TEXTURE) ||
                    gdk_content_formats_contain_mime_type(formats, "image/png") ||
                    gdk_content_formats_contain_mime_type(formats, "image/tiff");
    return offer;
}

// A clipboard of this process: its content gives the values at once.
ClipboardOffer localOffer(GdkClipboard* clipboard, GdkContentProvider* provider) {
    ClipboardOffer offer = formatsOffer(clipboard);
    // Taken back below when a value that the formats promise cannot be had.
    offer.known = true;
    if (offer.fileList) {
        GValue value = G_VALUE_INIT;
        g_value_init(&value, GDK_TYPE_FILE_LIST);
        if (gdk_content_provider_get_value(provider, &value, nullptr)) offer.files = localFilePaths(&value);
        else offer.known = false;
        g_value_unset(&value);
    }
    // Text that the content only gives as a rendering of something else (the paths of a file
    // list) is no markup.
    GdkContentFormats* own = gdk_content_provider_ref_formats(provider);
    const bool ownText = gdk_content_formats_contain_gtype(own, G_TYPE_STRING) ||
                         gdk_content_formats_contain_mime_type(own, "text/plain;charset=utf-8") ||
                         gdk_content_formats_contain_mime_type(own, "text/plain");
    // The provider handed over a reference of its own, which has to be given back.
    gdk_content_formats_unref(own);
    if (offer.text && ownText) {
        GValue value = G_VALUE_INIT;
        g_value_init(&value, G_TYPE_STRING);
        if (gdk_content_provider_get_value(provider, &value, nullptr)) {
            // The string still belongs to the value, so it is examined before the unset below; it
            // may be null.
            const char* text = g_value_get_string(&value);
            offer.svgText = text && beginsWithSVG(text);
        } else {
            offer.known = false;
        }
        g_value_unset(&value);
    }
    return offer;
}

// Another application's contents, read ahead.
struct Ahead {
    // Goes up at each change; a Read that carries another number is out of date.
    std::uint64_t generation = 0;
    // Reads of this generation that have not ended yet.
    int pending = 0;
    ClipboardOffer offer;
};

Ahead* aheadOf(GdkClipboard* clipboard) { return static_cast<Ahead*>(g_object_get_data(G_OBJECT(clipboard), aheadKey)); }

// One read of the read-ahead: holds the clipboard until it ends.
struct Read {
    GdkClipboard* clipboard;
    std::uint64_t generation;
    GInputStream* stream = nullptr;
    std::string text;
    // The reference keeps the Ahead record alive too, since that is freed together with the
    // clipboard.
    explicit Read(GdkClipboard* board, std::uint64_t of)
        : clipboard(GDK_CLIPBOARD(g_object_ref(board))), generation(of) {}
    ~Read() {
        if (stream) g_object_unref(stream);
        g_object_unref(clipboard);
    }
    // The state this read fills, or none when the clipboard changed since it started.
    Ahead* current() const {
        Ahead* ahead = aheadOf(clipboard);
        return ahead && ahead->generation == generation ? ahead : nullptr;
    }
    // Has to be called once for each read, failed ones included, or `known` would stay false until
    // the next change. With files and text the count goes 2, 1, 0. A read from an older generation
    // changes nothing.
    void finishOne() const {
        if (Ahead* ahead = current(); ahead && --ahead->pending == 0) ahead->offer.known = true;
    }
};

// Gathers the prefix over as many chunks as the stream needs: after 200 of 512 bytes the next
// round asks for 312. The Read passes through the C callback as a raw pointer and is owned again
// as soon as the callback starts.
void readTextPrefix(std::unique_ptr<Read> read) {
    GInputStream* stream = read->stream;
    // Cannot wrap: a further round starts only while the text is shorter than the limit.
    const gsize wanted = ClipboardPeek::textPrefixBytes - read->text.size();
    auto* held = read.release();  // argument order is unspecified: released apart from its uses
    g_input_stream_read_bytes_async(
        stream, wanted, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Read> read(static_cast<Read*>(data));
            GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
            gsize size = 0;
            const auto* chunk = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
            if (chunk && size > 0) read->text.append(chunk, size);
            if (bytes) g_bytes_unref(bytes);
            // A short chunk is not the end. Reading stops on an empty chunk (end or error), at the
            // limit, or once the clipboard has changed.
            if (size > 0 && read->text.size() < ClipboardPeek::textPrefixBytes && read->current()) {
                readTextPrefix(std::move(read));
                return;
            }
            if (Ahead* ahead = read->current()) ahead->offer.svgText = beginsWithSVG(read->text);
            read->finishOne();
        },
        held);
}

void readAhead(GdkClipboard* clipboard) {
    Ahead* ahead = aheadOf(clipboard);
    if (!ahead) return;
    // Cuts off the reads still running for the old contents: from here on they can touch neither
    // the new offer nor its count.
    ++ahead->generation;
    ahead->offer = formatsOffer(clipboard);
    ahead->pending = 0;
    if (gdk_clipboard_is_local(clipboard)) return;  // `peek` reads our own content itself
    const bool files = ahead->offer.fileList, text = ahead->offer.text;
    // The full count is set before either read starts, so with both files and text neither read
    // alone can mark the offer known.
    ahead->pending = (files ? 1 : 0) + (text ? 1 : 0);
    if (ahead->pending == 0) {
        ahead->offer.known = true;
        return;
    }
    if (files) {
        gdk_clipboard_read_value_async(
            clipboard, GDK_TYPE_FILE_LIST, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Read> read(static_cast<Read*>(data));
                const GValue* value = gdk_clipboard_read_value_finish(GDK_CLIPBOARD(source), result, nullptr);
                if (Ahead* state = read->current()) state->offer.files = localFilePaths(value);
                read->finishOne();
            },
            new Read(clipboard, ahead->generation));
    }
    if (text) {
        gdk_clipboard_read_async(
            clipboard, textTypes, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Read> read(static_cast<Read*>(data));
                read->stream = gdk_clipboard_read_finish(GDK_CLIPBOARD(source), result, nullptr, nullptr);
                if (!read->stream || !read->current()) {
                    // Without a stream `svgText` stays false, yet the read counts as ended, so
                    // that the offer can still become known.
                    read->finishOne();
                    return;
                }
                readTextPrefix(std::move(read));
            },
            new Read(clipboard, ahead->generation));
    }
}

} // namespace

void ClipboardPeek::watch(GdkClipboard* clipboard) {
    // An existing record means that the signal is already connected; connecting again would read
    // each change twice.
    if (!clipboard || aheadOf(clipboard)) return;
    // The clipboard owns the record and deletes it at its own end.
    g_object_set_data_full(G_OBJECT(clipboard), aheadKey, new Ahead, [](gpointer data) { delete static_cast<Ahead*>(data); });
    g_signal_connect(clipboard, "changed", G_CALLBACK(+[](GdkClipboard* board, gpointer) { readAhead(board); }), nullptr);
    // What is on the clipboard now may have arrived before the signal was connected, so the first
    // read is started by hand.
    readAhead(clipboard);
}

ClipboardOffer ClipboardPeek::peek(GdkClipboard* clipboard) {
    if (!clipboard) return {};
    if (GdkContentProvider* provider = gdk_clipboard_get_content(clipboard)) return localOffer(clipboard, provider);
    // A half-finished read-ahead is not shown; until it ends, and for a clipboard that is not
    // watched, the formats are asked afresh.
    if (const Ahead* ahead = aheadOf(clipboard); ahead && ahead->offer.known) return ahead->offer;
    return formatsOffer(clipboard);
}

} // namespace vantora
