/*
 * Decodes WebP and GIF pictures held in memory, both by way of an RGBA buffer that fromRGBA turns
 * into the image. WebP is left to libwebp in one call. For GIF, giflib pulls bytes through
 * readGif, and decodeGif paints the first frame onto a transparent canvas itself. Sizes are
 * checked against the pixel cap before the picture buffers are made.
 */
#include <gif_lib.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstring>

#include "kernel/picture/picture_decoders.h"

namespace gw::picture {

Decoded decodeWebp(Bytes bytes, Image& image) {
    Decoded d;
    int w = 0, h = 0;
    // Reads only the header, so an oversized picture is turned down before libwebp allocates its
    // pixels.
    if (!WebPGetInfo(bytes.data, bytes.size, &w, &h)) {
        d.reason = "bad webp";
        return d;
    }
    if (overPixelCap(w, h)) return tooLarge(w, h);
    uint8_t* rgba = WebPDecodeRGBA(bytes.data, bytes.size, &w, &h);
    if (rgba == nullptr) {
        d.reason = "webp decoding failed";
        return d;
    }
    fromRGBA(rgba, w, h, image);
    WebPFree(rgba);
    d.ok = true;
    return d;
}

namespace {

struct GifSource {
    Bytes bytes;
    std::size_t pos = 0;
};

int readGif(GifFileType* gif, GifByteType* out, int size) {
    auto& s = *static_cast<GifSource*>(gif->UserData);
    // Capped at what is left, so the position never passes the end; at the end this returns 0,
    // which giflib takes as a failed read.
    const std::size_t n = std::min<std::size_t>(size > 0 ? size : 0, s.bytes.size - s.pos);
    std::memcpy(out, s.bytes.data + s.pos, n);
    s.pos += n;
    return static_cast<int>(n);
}

struct GifCloser {
    GifFileType* gif = nullptr;
    ~GifCloser() {
        int ignored = 0;
        if (gif != nullptr) DGifCloseFile(gif, &ignored);
    }
};

std::string gifReason(int code) {
    const char* text = GifErrorString(code);
    return text != nullptr ? text : "bad gif";
}

}  // namespace

// Only the first frame is read, record by record, so that a file with many
// frames costs no more than its first.
Decoded decodeGif(Bytes bytes, Image& image) {
    Decoded d;
    GifSource source{bytes, 0};
    int error = 0;
    // Closes the GIF on every return below, and before the source it reads from goes away.
    GifCloser c;
    c.gif = DGifOpen(&source, readGif, &error);
    if (c.gif == nullptr) {
        d.reason = gifReason(error);
        return d;
    }
    GifFileType* gif = c.gif;
    if (overPixelCap(gif->SWidth, gif->SHeight)) return tooLarge(gif->SWidth, gif->SHeight);
    // No colour index equals -1, so without a graphics control block nothing counts as
    // transparent.
    int transparent = -1;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) break;
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) break;
            if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr) {
                GraphicsControlBlock block;
                // The first byte of an extension block is its length and the data follows, hence
                // the split.
                if (DGifExtensionToGCB(ext[0], ext + 1, &block) == GIF_OK) {
                    transparent = block.TransparentColor;
                }
            }
            // The remaining sub-blocks must be read through before the next record can be found.
            while (ext != nullptr) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) break;
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) break;
        if (DGifGetImageDesc(gif) == GIF_ERROR) break;
        const GifImageDesc& desc = gif->Image;
        const int64_t fw = desc.Width, fh = desc.Height;
        // A frame may reach beyond the screen, so the canvas grows to hold it: screen width 10
        // with a frame 8 wide at left 4 gives 12. The cap is then checked again for the grown
        // size.
        const int64_t cw = std::max<int64_t>(gif->SWidth, desc.Left + fw);
        const int64_t ch = std::max<int64_t>(gif->SHeight, desc.Top + fh);
        if (overPixelCap(cw, ch)) return tooLarge(cw, ch);
        // The frame's own colour table takes precedence over the file's shared one.
        const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
        if (map == nullptr || fw <= 0 || fh <= 0) {
            d.reason = "gif without colours";
            return d;
        }
        // Uncovered parts of the canvas stay transparent, so white.
        std::vector<uint8_t> rgba(static_cast<std::size_t>(cw * ch * 4), 0);
        std::vector<GifPixelType> line(static_cast<std::size_t>(fw));
        // Interlaced rows arrive in four passes. For a height of 10 they are 0, 8, then 4, then 2,
        // 6, then 1, 3, 5, 7, 9. Lines can only be read in stream order, so y says where each one
        // belongs.
        const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
        const int passes = desc.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int64_t first = desc.Interlace ? starts[pass] : 0;
            const int64_t step = desc.Interlace ? steps[pass] : 1;
            for (int64_t y = first; y < fh; y += step) {
                if (DGifGetLine(gif, line.data(), static_cast<int>(fw)) == GIF_ERROR) {
                    d.reason = gifReason(gif->Error);
                    return d;
                }
                for (int64_t x = 0; x < fw; ++x) {
                    const int index = line[x];
                    // Skipped pixels keep alpha 0. The second test also keeps indices beyond the
                    // colour table from reading past it.
                    if (index == transparent || index >= map->ColorCount) continue;
                    uint8_t* p = &rgba[4 * ((desc.Top + y) * cw + desc.Left + x)];
                    p[0] = map->Colors[index].Red;
                    p[1] = map->Colors[index].Green;
                    p[2] = map->Colors[index].Blue;
                    p[3] = 255;
                }
            }
        }
        fromRGBA(rgba.data(), static_cast<int32_t>(cw), static_cast<int32_t>(ch), image);
        d.ok = true;
        return d;
    }
    // Reached when the records end or fail before an image; with no error from giflib, the file
    // simply held no frame.
    d.reason = gifReason(gif->Error != 0 ? gif->Error : D_GIF_ERR_NO_IMAG_DSCR);
    return d;
}

}  // namespace gw::picture
