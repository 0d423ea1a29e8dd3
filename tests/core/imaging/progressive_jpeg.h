#pragma once
// Progressive JPEG files for the decoder's limits, written straight through
// libjpeg (the codec under test writes baseline files only): a grey or RGB
// image (colour at full resolution) with libjpeg's usual progression, or a
// grey one with a script of exactly as many scans as asked.

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "core/imaging/raster_image.h"

namespace tolvane::test {

// The most scans a valid script can give one grey component: the DC
// coefficient in one scan, then each of the 63 AC coefficients in a band of
// its own, first sent at point transform 10 (libjpeg's largest for 8-bit
// samples) and refined one bit at a time down to 0.
inline constexpr int kMostGreyScans = 1 + 63 * 11;

// A valid progression of `count` scans (64 to kMostGreyScans) for one
// component.
inline std::vector<jpeg_scan_info> greyScanScript(int count) {
    std::vector<jpeg_scan_info> script;
    auto scan = [&](int ss, int se, int ah, int al) {
        jpeg_scan_info info{};
        info.comps_in_scan = 1;
        info.component_index[0] = 0;
        info.Ss = ss;
        info.Se = se;
        info.Ah = ah;
        info.Al = al;
        script.push_back(info);
    };
    scan(0, 0, 0, 0);
    int refinements = count - 64;  // beyond one scan per coefficient
    for (int k = 1; k <= 63; ++k) {
        const int levels = refinements < 10 ? refinements : 10;
        refinements -= levels;
        scan(k, k, 0, levels);
        for (int bit = levels; bit > 0; --bit) scan(k, k, bit, bit - 1);
    }
    return script;
}

namespace detail {
struct EncoderErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};
[[noreturn]] inline void jumpBack(j_common_ptr info) {
    std::longjmp(reinterpret_cast<EncoderErrors*>(info->err)->jump, 1);
}
struct EncodeOutput {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};
// Keeps no C++ object with a destructor in its frame, so the jump skips none.
inline bool encodeProgressive(const RasterImage* image, const std::vector<jpeg_scan_info>* script, EncodeOutput* out) {
    jpeg_compress_struct info;
    EncoderErrors errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jumpBack;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out->buffer, &out->size);
    const bool rgb = image->colorSpace == RasterImage::ColorSpace::rgb;
    info.image_width = static_cast<JDIMENSION>(image->width);
    info.image_height = static_cast<JDIMENSION>(image->height);
    info.input_components = rgb ? 3 : 1;
    info.in_color_space = rgb ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    info.comp_info[0].h_samp_factor = 1;
    info.comp_info[0].v_samp_factor = 1;
    if (script) {
        info.scan_info = script->data();
        info.num_scans = static_cast<int>(script->size());
    } else {
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        const std::size_t rowBytes = static_cast<std::size_t>(image->width) * info.input_components;
        JSAMPROW row = const_cast<JSAMPLE*>(image->pixels.data() + info.next_scanline * rowBytes);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}
}  // namespace detail

// A grey or RGB `image` as a progressive JPEG: libjpeg's usual progression,
// or `script` (for a grey image).
inline std::optional<std::string> progressiveJPEG(const RasterImage& image,
                                                  const std::vector<jpeg_scan_info>* script = nullptr) {
    detail::EncodeOutput out;
    const bool encoded = detail::encodeProgressive(&image, script, &out);
    std::optional<std::string> data;
    if (encoded && out.buffer) data = std::string(reinterpret_cast<const char*>(out.buffer), out.size);
    std::free(out.buffer);
    return data;
}

// How many scans (SOS markers) a JPEG holds, counted by walking its
// segments and skipping entropy-coded data (where 0xFF is followed by 0x00
// or a restart marker).
inline int countScans(const std::string& data) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    int scans = 0;
    std::size_t i = 2;
    while (i + 4 <= data.size() && byte(i) == 0xFF) {
        const unsigned char marker = byte(i + 1);
        if (marker == 0xD9) break;
        i += 2 + ((byte(i + 2) << 8) | byte(i + 3));
        if (marker != 0xDA) continue;
        ++scans;
        while (i + 1 < data.size() &&
               !(byte(i) == 0xFF && byte(i + 1) != 0x00 && (byte(i + 1) < 0xD0 || byte(i + 1) > 0xD7))) {
            ++i;
        }
    }
    return scans;
}

}  // namespace tolvane::test
