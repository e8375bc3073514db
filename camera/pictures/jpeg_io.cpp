/*
 * Encodes rows of 8-bit samples as JPEG, either into memory or straight into an open output. Depth
 * and quality are checked before libjpeg is set up, and the calls that compress then run inside
 * one helper that creates no C++ objects. An error in libjpeg jumps back to the start of that
 * helper, which returns false, and its caller turns this into an exception once the compressor is
 * destroyed.
 */
#include "camera/pictures/jpeg_io.h"

#include <errno.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

#include "camera/files/error.h"

namespace korvan_camera {

namespace {

// manager has to stay the first member: libjpeg hands back only a pointer to it, which
// on_jpeg_error casts to the whole struct.
struct jpeg_failure {
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's own error_exit, which would end the process. It must not return, as libjpeg
// does not expect to go on after an error.
void on_jpeg_error(j_common_ptr cinfo) {
    jpeg_failure *f = reinterpret_cast<jpeg_failure *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, f->message);
    longjmp(f->jump, 1);
}

// libjpeg's work, apart from the C++ objects of the caller (longjmp skips
// destructors): true when the file was made, into file when given, else
// into memory (*out, *size).
bool compress(jpeg_compress_struct *cinfo, jpeg_failure *failure, const picture_view &img, int quality,
              const std::vector<uint8_t> &icc, std::vector<uint8_t> &row, FILE *file, unsigned char **out,
              unsigned long *size) {
    // Set before jpeg_create_compress, since even that call can fail and on_jpeg_error needs a
    // filled jump buffer.
    if (setjmp(failure->jump)) return false;
    jpeg_create_compress(cinfo);
    if (file != nullptr) jpeg_stdio_dest(cinfo, file);
    else jpeg_mem_dest(cinfo, out, size);
    const bool grey = img.channels < 3;
    cinfo->image_width = JDIMENSION(img.width);
    cinfo->image_height = JDIMENSION(img.height);
    cinfo->input_components = grey ? 1 : 3;
    cinfo->in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; quality and sampling follow,
    // because this call would overwrite them.
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    // The defaults halve chroma both ways for RGB input. Factors of 1 keep it at full size, so
    // quality 89 is subsampled and 90 is not.
    if (!grey && quality >= 90)
        for (int c = 0; c < 3; ++c) cinfo->comp_info[c].h_samp_factor = cinfo->comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(cinfo, TRUE);
    // libjpeg accepts extra markers only between the start of compression and the first scanline.
    if (!icc.empty()) jpeg_write_icc_profile(cinfo, icc.data(), unsigned(icc.size()));
    const int kept = grey ? 1 : 3;
    for (int32_t y = 0; y < img.height; ++y) {
        const uint8_t *src = img.row<uint8_t>(y);
        // Packs the row to the kept channels: with RGBA, pixel 2 is read from samples 8 to 10 and
        // lands at 6 to 8.
        for (int32_t x = 0; x < img.width; ++x)
            for (int c = 0; c < kept; ++c) row[size_t(x) * size_t(kept) + size_t(c)] =
                uint8_t(src[size_t(x) * size_t(img.channels) + size_t(c)]);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(cinfo, rows, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

// The JPEG file of img into file, or into memory when file is null.
std::vector<uint8_t> encode_jpeg(const picture_view &img, int quality, const std::vector<uint8_t> &icc,
                                 FILE *file) {
    if (img.depth != 8) throw argument_error("JPEG holds 8-bit samples: give --depth 8 or write PNG or TIFF");
    if (quality < 1 || quality > 100) throw argument_error("--quality must be from 1 to 100");
    jpeg_compress_struct cinfo;
    jpeg_failure failure;
    cinfo.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = on_jpeg_error;
    failure.message[0] = '\0';
    std::vector<uint8_t> row(size_t(img.width) * 3);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    const bool made = compress(&cinfo, &failure, img, quality, icc, row, file, &out, &size);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes;
    if (made && file == nullptr) bytes.assign(out, out + size);
    free(out);
    if (!made) throw write_error(std::string("cannot make a JPEG file: ") + failure.message);
    return bytes;
}

}  // namespace

std::vector<uint8_t> jpeg_bytes(const picture_view &img, int quality, const std::vector<uint8_t> &icc) {
    return encode_jpeg(img, quality, icc, nullptr);
}

void write_jpeg(const std::string &path, const picture_view &img, int quality, const std::vector<uint8_t> &icc,
                const io_options &io) {
    write_output(path, io, [&](FILE *f) {
        try {
            encode_jpeg(img, quality, icc, f);
        } catch (const failure &) {
            // A failed write of the output, in the words of the others.
            const int why = errno;
            // The stream's error flag tells a failed write from a failure of the encoder itself,
            // which is passed on unchanged.
            if (ferror(f)) throw write_error("cannot write " + output_name(path) + ": " + strerror(why));
            throw;
        }
    });
}

}  // namespace korvan_camera
