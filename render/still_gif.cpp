/*
 * Encodes RGBA frames as GIF through giflib and streams the result to disk. Calls go open, then
 * add_frame for each picture, then close, which alone puts the file in place. Each frame is
 * reduced to its own palette, and giflib's bytes go through Impl::output into a small buffer that
 * flush empties into the file. Impl::failed is the shared state: a failure while adding or closing
 * sets it, as does a finished close, and later calls then return an error.
 */
#include "render/still_gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "kernel/base/file_output.h"
#include "render/gif_palette.h"

namespace vorlik_render::still {

using vorlik_engine::Error;
using vorlik_engine::Status;

struct GifWriter::Impl {
    std::string path;
    uint32_t width = 0, height = 0;
    int delay = 0;  // hundredths of a second
    gw::ReplacingFile file;
    GifFileType* gif = nullptr;
    // Writes go out in 8 KiB pieces, not byte by byte as giflib hands them.
    std::vector<uint8_t> buffer;
    std::string sinkError;  // the system's reason when a write failed
    bool failed = false;

    // The body runs before the members are destroyed, which matters because closing the encoder
    // still sends bytes through output into buffer and file.
    ~Impl() {
        if (gif) EGifCloseFile(gif, nullptr);
    }

    // Once a write has failed, sinkError stays set and nothing further is written; until then an
    // empty buffer counts as success.
    bool flush() {
        if (buffer.empty() || !sinkError.empty()) return sinkError.empty();
        std::string reason;
        if (!file.write(std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()), reason))
            sinkError = reason;
        buffer.clear();
        return sinkError.empty();
    }

    // giflib takes a count other than length as a failed write, hence the 0. The buffer is below
    // kBuffer on entry, so room is at least 1 and the loop moves on: with 8190 bytes held and 5
    // coming in, 2 fill it, flush empties it and 3 stay.
    static int output(GifFileType* gif, const GifByteType* bytes, int length) {
        auto* self = static_cast<Impl*>(gif->UserData);
        for (int done = 0; done < length;) {
            const int room = int(kBuffer - self->buffer.size());
            const int n = std::min(room, length - done);
            self->buffer.insert(self->buffer.end(), bytes + done, bytes + done + n);
            done += n;
            if (self->buffer.size() == kBuffer && !self->flush()) return 0;
        }
        return length;
    }

    // A write failure is the file's; anything else is the encoder's.
    Error failure(int code) {
        failed = true;
        if (!sinkError.empty()) return Error{path + ": " + sinkError};
        const char* text = GifErrorString(code);
        return Error{std::string("gif: ") + (text ? text : "encoder error")};
    }

    static constexpr size_t kBuffer = 8192;
};

GifWriter::GifWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, as unique_ptr needs that to delete it. A moved-from
// writer has no Impl, so add_frame and close must not be called on it.
GifWriter::GifWriter(GifWriter&&) noexcept = default;
GifWriter& GifWriter::operator=(GifWriter&&) noexcept = default;
GifWriter::~GifWriter() = default;

vorlik_engine::Result<GifWriter> GifWriter::open(const std::filesystem::path& path, uint32_t width, uint32_t height,
                                                 uint32_t fps) {
    if (width == 0 || height == 0 || width > 65535 || height > 65535) return Error{"gif: frame size"};
    auto impl = std::make_unique<Impl>();
    impl->path = path.string();
    impl->width = width;
    impl->height = height;
    // Both divisions drop the remainder: 30 fps gives 33 ms and then 3 hundredths, and above 100
    // fps the delay becomes 0.
    impl->delay = int(1000 / std::max<uint32_t>(fps, 1) / 10);
    impl->buffer.reserve(Impl::kBuffer);
    std::string reason;
    if (!impl->file.open(impl->path, reason, ".gif")) return Error{impl->path + ": " + reason};

    int code = 0;
    // giflib keeps the raw pointer as UserData; it stays valid when the writer is moved, since
    // only the unique_ptr changes hands.
    impl->gif = EGifOpen(impl.get(), &Impl::output, &code);
    if (!impl->gif) return impl->failure(code);
    // Written before any extension is known, so the version is set by hand.
    EGifSetGifVersion(impl->gif, true);
    if (EGifPutScreenDesc(impl->gif, int(width), int(height), 8, 0, nullptr) == GIF_ERROR)
        return impl->failure(impl->gif->Error);
    // The application block that makes viewers loop forever (count 0).
    static const GifByteType kLoop[3] = {1, 0, 0};
    if (EGifPutExtensionLeader(impl->gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(impl->gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
        EGifPutExtensionBlock(impl->gif, 3, kLoop) == GIF_ERROR || EGifPutExtensionTrailer(impl->gif) == GIF_ERROR)
        return impl->failure(impl->gif->Error);
    return GifWriter(std::move(impl));
}

Status GifWriter::add_frame(const std::vector<uint8_t>& rgba) {
    Impl& w = *impl_;
    if (w.failed || !w.gif) return Error{"gif: the animation was ended by an earlier failure"};
    const size_t pixels = size_t(w.width) * w.height;
    if (rgba.size() < pixels * 4) {
        w.failed = true;
        return Error{"gif: frame size"};
    }
    std::vector<uint8_t> copy(rgba.begin(), rgba.begin() + std::ptrdiff_t(pixels * 4));
    for (size_t i = 3; i < copy.size(); i += 4) copy[i] = copy[i] >= 128 ? 255 : 0;
    const IndexedFrame frame = quantise_frame(copy.data(), pixels);

    GraphicsControlBlock control{};
    // Each frame replaces the last whole: without clearing, the previous
    // frame would show through transparent pixels.
    control.DisposalMode = DISPOSE_BACKGROUND;
    control.UserInputFlag = false;
    control.DelayTime = w.delay;
    control.TransparentColor = frame.transparent >= 0 ? frame.transparent : NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&control, extension);
    if (EGifPutExtension(w.gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension) == GIF_ERROR)
        return w.failure(w.gif->Error);

    // GIF colour tables hold a power of two entries, so 5 colours get a table of 8 with the spare
    // ones black.
    int size = 2;
    while (size < int(frame.palette.size())) size *= 2;
    std::vector<GifColorType> colours(size_t(size), GifColorType{0, 0, 0});
    for (size_t i = 0; i < frame.palette.size(); ++i)
        colours[i] = GifColorType{frame.palette[i][0], frame.palette[i][1], frame.palette[i][2]};
    ColorMapObject* map = GifMakeMapObject(size, colours.data());
    if (!map) return w.failure(E_GIF_ERR_NOT_ENOUGH_MEM);
    bool good = EGifPutImageDesc(w.gif, 0, 0, int(w.width), int(w.height), false, map) != GIF_ERROR;
    // giflib made its own copy of the map for the image, so this one is freed whether or not the
    // descriptor went out.
    GifFreeMapObject(map);
    std::vector<GifPixelType> row(w.width);
    for (uint32_t y = 0; good && y < w.height; ++y) {
        std::memcpy(row.data(), frame.indices.data() + size_t(y) * w.width, w.width);
        good = EGifPutLine(w.gif, row.data(), int(w.width)) != GIF_ERROR;
    }
    if (!good) return w.failure(w.gif->Error);
    return {};
}

Status GifWriter::close() {
    Impl& w = *impl_;
    if (w.failed || !w.gif) {
        w.file.discard();
        return Error{"gif: the animation was ended by an earlier failure"};
    }
    int code = 0;
    // Closing writes the trailer through output, so the last flush has to come after it. It also
    // frees the encoder, hence the null that keeps ~Impl from closing it again.
    const int closed = EGifCloseFile(w.gif, &code);
    w.gif = nullptr;
    if (closed == GIF_ERROR || !w.flush()) {
        Error e = w.failure(code);
        w.file.discard();
        return e;
    }
    std::string reason;
    if (!w.file.commit(reason)) {
        w.failed = true;
        return Error{w.path + ": " + reason};
    }
    w.failed = true;  // nothing more goes into a finished file
    return {};
}

Status write_gif(const std::vector<std::vector<uint8_t>>& frames, uint32_t width, uint32_t height, uint32_t fps,
                 const std::filesystem::path& path) {
    auto writer = GifWriter::open(path, width, height, fps);
    if (!writer) return writer.error();
    // An early return drops the writer without close, so nothing is put at the path.
    for (const auto& frame : frames)
        if (auto added = writer.value().add_frame(frame); !added) return added;
    return writer.value().close();
}

}  // namespace vorlik_render::still
