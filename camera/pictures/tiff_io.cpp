#include "camera/pictures/tiff_io.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <time.h>

#include <algorithm>

#include "camera/files/error.h"
#include "camera/files/file_io.h"

namespace korvan_camera {

namespace {

// libtiff reports through process-wide handlers, on the thread of the call
// that failed; each thread keeps its last error for that call's message, so
// that threads reading and writing pictures at once keep their own.
thread_local char tiff_message[512];

void on_tiff_error(const char *module, const char *format, va_list args) {
    char text[400];
    vsnprintf(text, sizeof text, format, args);
    snprintf(tiff_message, sizeof tiff_message, "%s%s%s", module ? module : "", module ? ": " : "",
             text);
}

void on_tiff_warning(const char *, const char *, va_list) {}

void install_handlers() {
    TIFFSetErrorHandler(on_tiff_error);
    TIFFSetWarningHandler(on_tiff_warning);
    tiff_message[0] = '\0';
}

// A TIFF file in memory, read or written through libtiff's client calls.
// Reading may go through a view of bytes owned elsewhere instead; a file
// made on the heap for libtiff is deleted when libtiff closes it.
struct memory_file {
    std::vector<uint8_t> bytes;
    uint64_t pos = 0;
    const uint8_t *view = nullptr;
    size_t view_size = 0;
    bool owned_by_tiff = false;
    const uint8_t *data() const { return view != nullptr ? view : bytes.data(); }
    size_t size() const { return view != nullptr ? view_size : bytes.size(); }
};

memory_file *file_of(thandle_t h) { return static_cast<memory_file *>(h); }

tmsize_t mem_read(thandle_t h, void *buf, tmsize_t n) {
    memory_file *f = file_of(h);
    const uint64_t left = f->pos < f->size() ? f->size() - f->pos : 0;
    const uint64_t take = std::min<uint64_t>(left, uint64_t(n));
    if (take != 0) memcpy(buf, f->data() + f->pos, size_t(take));
    f->pos += take;
    return tmsize_t(take);
}

tmsize_t mem_write(thandle_t h, void *buf, tmsize_t n) {
    memory_file *f = file_of(h);
    const uint64_t end = f->pos + uint64_t(n);
    if (end > f->bytes.size()) f->bytes.resize(size_t(end));
    memcpy(f->bytes.data() + f->pos, buf, size_t(n));
    f->pos = end;
    return n;
}

toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    memory_file *f = file_of(h);
    const uint64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->size() : 0;
    f->pos = base + off;
    return f->pos;
}

// A handle whose owner closes it.
int keep_open(thandle_t) { return 0; }

int mem_close(thandle_t h) {
    if (file_of(h)->owned_by_tiff) delete file_of(h);
    return 0;
}
toff_t mem_size(thandle_t h) { return file_of(h)->size(); }
int mem_map(thandle_t, void **, toff_t *) { return 0; }
void mem_unmap(thandle_t, void *, toff_t) {}

TIFF *open_memory(memory_file *f, const char *name, const char *mode) {
    return TIFFClientOpen(name, mode, f, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                          mem_unmap);
}

struct tiff_closer {
    TIFF *tif;
    ~tiff_closer() {
        if (tif != nullptr) TIFFClose(tif);
    }
};

}  // namespace

bool looks_like_tiff(const uint8_t *b, size_t size) {
    if (size < 4) return false;
    return (b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43));
}

namespace {

// libtiff over a FILE* of a regular (seekable) file.
FILE *stream_of(thandle_t h) { return static_cast<FILE *>(h); }
tmsize_t stream_read(thandle_t h, void *buf, tmsize_t n) {
    return tmsize_t(fread(buf, 1, size_t(n), stream_of(h)));
}
tmsize_t no_write(thandle_t, void *, tmsize_t) { return tmsize_t(-1); }
toff_t stream_seek(thandle_t h, toff_t off, int whence) {
    if (fseeko(stream_of(h), off_t(off), whence) != 0) return toff_t(-1);
    return toff_t(ftello(stream_of(h)));
}
toff_t stream_size(thandle_t h) {
    FILE *f = stream_of(h);
    const off_t here = ftello(f);
    if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return 0;
    const off_t end = ftello(f);
    fseeko(f, here, SEEK_SET);
    return toff_t(end < 0 ? 0 : end);
}

// Opens a TIFF for reading whose length is file_bytes. No allocation of
// libtiff's may be larger than the file and some room for its tables: a
// strip or a table of offsets cannot need more, whatever the tags claim.
TIFF *open_for_reading(const std::string &name, thandle_t handle, TIFFReadWriteProc read,
                       TIFFReadWriteProc write, TIFFSeekProc seek, TIFFCloseProc close,
                       TIFFSizeProc size, uint64_t file_bytes) {
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(file_bytes + (64u << 20)));
    TIFF *tif = TIFFClientOpenExt(name.c_str(), "rm", handle, read, write, seek, close, size,
                                  mem_map, mem_unmap, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

// The first image of an open TIFF (see read_tiff); null tif: the file
// could not be opened.
image decode_tiff(TIFF *tif, const std::string &name, const io_options &io);

// Little- or big-endian integers of a TIFF header in memory.
uint64_t tiff_uint(const std::vector<uint8_t> &b, uint64_t at, int bytes, bool little) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint64_t(b[size_t(at) + size_t(i)]) << (8 * (little ? i : bytes - 1 - i));
    return v;
}

// A TIFF from a stream, of which head (at least 4 bytes) was read already:
// read as far as its first image's tags, whose declared size is checked
// against the input limit, and then no further than that image can need
// (twice its samples, for compression that expands, and room for other
// data). An endless stream ends there rather than filling memory.
std::vector<uint8_t> read_tiff_stream(const input_file &in, std::vector<uint8_t> bytes,
                                      const io_options &io) {
    const std::string name = input_name(in.path());
    uint64_t bound = std::min(largest_picture_file(io), memory_budget(io));
    auto have = [&](uint64_t n) {
        if (n > bound)
            throw read_error("cannot read TIFF " + name + ": its image tags lie past " +
                             std::to_string(bound) + " bytes, more than an input within the limit needs");
        uint8_t chunk[1 << 16];
        while (bytes.size() < n) {
            const size_t got = fread(chunk, 1, size_t(std::min<uint64_t>(sizeof chunk, n - bytes.size())), in.get());
            if (got == 0) return false;
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        return true;
    };
    const bool little = bytes[0] == 'I';
    const bool big_tiff = tiff_uint(bytes, 2, 2, little) == 43;
    const int offset_bytes = big_tiff ? 8 : 4, count_bytes = big_tiff ? 8 : 2, entry_bytes = big_tiff ? 20 : 12;
    uint64_t width = 0, height = 0, samples = 1, bits = 8;
    auto damaged = [&](const std::string &why) { return read_error("cannot read TIFF " + name + ": " + why); };
    const uint64_t header = big_tiff ? 16 : 8;
    if (!have(header)) throw damaged("it ends inside its header");
    // The first image's tags must lie past the header and be there, or
    // nothing bounds how much of the stream the image can need.
    const uint64_t ifd = tiff_uint(bytes, big_tiff ? 8 : 4, offset_bytes, little);
    if (ifd < header)
        throw damaged("its first image's tags would lie at byte " + std::to_string(ifd) +
                      ", inside its header; the file is damaged");
    if (!have(ifd + uint64_t(count_bytes))) throw damaged("it ends before its first image's tags");
    const uint64_t entries = std::min<uint64_t>(tiff_uint(bytes, ifd, count_bytes, little), 65535);
    if (!have(ifd + uint64_t(count_bytes) + entries * uint64_t(entry_bytes)))
        throw damaged("it ends inside its first image's tags");
    for (uint64_t e = 0; e < entries; ++e) {
        const uint64_t at = ifd + uint64_t(count_bytes) + e * uint64_t(entry_bytes);
        const uint64_t tag = tiff_uint(bytes, at, 2, little), type = tiff_uint(bytes, at + 2, 2, little);
        const uint64_t value_at = at + 4 + uint64_t(offset_bytes);
        // A first value stored in the entry: SHORT, LONG, LONG8.
        const int size = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
        if (size == 0 || size > offset_bytes) continue;
        const uint64_t v = tiff_uint(bytes, value_at, size, little);
        if (tag == 256) width = v;
        else if (tag == 257) height = v;
        else if (tag == 277) samples = std::max<uint64_t>(v, 1);
        else if (tag == 258) bits = std::max<uint64_t>(v, 8);
    }
    if (width == 0 || height == 0) throw damaged("its first image's tags give no width and height");
    check_input_pixels(name, int64_t(width), int64_t(height), io);
    const uint64_t image_bytes = width * height * std::min<uint64_t>(samples, 4) * ((std::min<uint64_t>(bits, 16) + 7) / 8);
    bound = std::min(bound, bytes.size() + 2 * image_bytes + (64u << 20));
    return read_rest(in, std::move(bytes), bound);
}

}  // namespace

image read_tiff(const std::string &path, const io_options &io) {
    input_file in(path);
    return read_tiff_input(in, {}, io);
}

image read_tiff_input(const input_file &in, std::vector<uint8_t> head, const io_options &io) {
    const std::string name = input_name(in.path());
    if (in.regular_size() < 0) {
        if (head.size() < 4) {
            uint8_t more[4];
            const size_t got = fread(more, 1, 4 - head.size(), in.get());
            head.insert(head.end(), more, more + got);
        }
        if (!looks_like_tiff(head.data(), head.size())) throw read_error(name + " is not a TIFF file");
        return tiff_image(read_tiff_stream(in, std::move(head), io), name, io);
    }
    // libtiff reads its header from where the file is.
    if (fseeko(in.get(), 0, SEEK_SET) != 0) throw read_error("cannot read " + name + ": " + strerror(errno));
    install_handlers();
    return decode_tiff(open_for_reading(name, in.get(), stream_read, no_write, stream_seek, keep_open, stream_size,
                                        uint64_t(in.regular_size())),
                       name, io);
}

void tiff_closing::operator()(::tiff *t) const { TIFFClose(t); }

tiff_handle open_tiff_structure(const std::string &name, const uint8_t *data, size_t size, std::string *why) {
    install_handlers();
    memory_file *view = new memory_file;
    view->view = data;
    view->view_size = size;
    view->owned_by_tiff = true;
    TIFF *tif = open_for_reading(name, view, mem_read, mem_write, mem_seek, mem_close, mem_size, size);
    if (tif == nullptr) {
        delete view;
        *why = tiff_message;
    }
    return tiff_handle(tif);
}

image tiff_image(std::vector<uint8_t> bytes, const std::string &name, const io_options &io) {
    memory_file file;
    file.bytes = std::move(bytes);
    install_handlers();
    return decode_tiff(open_for_reading(name, &file, mem_read, mem_write, mem_seek, mem_close, mem_size,
                                        file.bytes.size()),
                       name, io);
}

namespace {

image decode_tiff(TIFF *tif, const std::string &name, const io_options &io) {
    const tiff_closer closer{tif};
    auto fail = [&](const std::string &why) {
        return read_error("cannot read TIFF " + name + ": " + why);
    };
    if (tif == nullptr) throw fail(tiff_message[0] != '\0' ? tiff_message : "its TIFF structure is damaged");
    uint32_t width = 0, height = 0;
    uint16_t channels = 1, bits = 1, planar = PLANARCONFIG_CONTIG, photometric = PHOTOMETRIC_MINISBLACK,
             sample_format = SAMPLEFORMAT_UINT;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
        throw fail("no image size");
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &channels);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sample_format);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    if (!(grey && channels >= 1 && channels <= 2) &&
        !(photometric == PHOTOMETRIC_RGB && channels >= 3 && channels <= 4))
        throw fail("only grey, grey+alpha, RGB and RGBA images are read (photometric " +
                   std::to_string(photometric) + ", " + std::to_string(channels) + " samples per pixel)");
    if ((bits != 8 && bits != 16) || sample_format != SAMPLEFORMAT_UINT)
        throw fail("only 8-bit and 16-bit unsigned samples are read, not " + std::to_string(bits) + "-bit");
    if (TIFFIsTiled(tif)) throw fail("tiled images are not read; strips only");
    // Further pages are refused, but not reduced-resolution copies of the
    // first (thumbnails).
    const tdir_t pages = TIFFNumberOfDirectories(tif);
    for (tdir_t d = 1; d < pages; ++d) {
        uint32_t kind = 0;
        if (!TIFFSetDirectory(tif, d) || !TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &kind) ||
            (kind & FILETYPE_REDUCEDIMAGE) == 0)
            throw fail("the file holds " + std::to_string(pages) +
                       " pages; pictures of one page (and its thumbnails) are read");
    }
    if (pages > 1 && !TIFFSetDirectory(tif, 0)) throw fail(tiff_message);
    if (width == 0 || height == 0 || width > (1u << 24) || height > (1u << 24))
        throw fail("unsupported size " + std::to_string(width) + "x" + std::to_string(height));
    check_input_pixels(name, width, height, io);

    image out;
    out.width = int32_t(width);
    out.height = int32_t(height);
    out.channels = channels;
    out.depth = bits;
    const bool separate = planar == PLANARCONFIG_SEPARATE && channels > 1;
    const size_t row_samples = size_t(width) * (separate ? 1 : channels);
    std::vector<uint8_t> line(size_t(TIFFScanlineSize64(tif)));
    if (line.size() < row_samples * (bits / 8)) throw fail("inconsistent row size");
    const uint16_t invert = photometric == PHOTOMETRIC_MINISWHITE ? (bits == 16 ? 65535 : 255) : 0;
    const int planes = separate ? channels : 1;
    for (int plane = 0; plane < planes; ++plane)
        for (uint32_t y = 0; y < height; ++y) {
            // Rows are stored as they arrive (the first plane's, when
            // planes are separate), so a file cut short takes only the
            // memory of what it held.
            if (plane == 0) out.resize_rows(int32_t(y + 1));
            if (TIFFReadScanline(tif, line.data(), y, uint16_t(plane)) < 0)
                throw fail(tiff_message[0] ? tiff_message : "cannot read row " + std::to_string(y));
            const size_t step = separate ? channels : 1;
            if (bits == 16) {
                uint16_t *dst = out.row<uint16_t>(int32_t(y)) + plane;
                for (size_t i = 0; i < row_samples; ++i) {
                    uint16_t v;
                    memcpy(&v, line.data() + 2 * i, 2);  // libtiff gives native order
                    dst[i * step] = uint16_t(v ^ invert);
                }
            } else {
                uint8_t *dst = out.row<uint8_t>(int32_t(y)) + plane;
                for (size_t i = 0; i < row_samples; ++i) dst[i * step] = uint8_t(line[i] ^ invert);
            }
        }
    return out;
}

// The reason of the last failed write, for the message: libtiff's own
// names only the row.
int stream_write_error = 0;
tmsize_t stream_write(thandle_t h, void *buf, tmsize_t n) {
    if (fwrite(buf, 1, size_t(n), stream_of(h)) == size_t(n)) return n;
    stream_write_error = errno;
    return tmsize_t(-1);
}
// Classic TIFF addresses 4 GiB; larger pictures need BigTIFF.
const char *write_mode(const picture_view &img) {
    const uint64_t data_bytes = uint64_t(img.width) * uint64_t(img.height) *
                                uint64_t(img.channels) * uint64_t(img.depth / 8);
    return data_bytes > (uint64_t(4000) << 20) ? "w8" : "w";
}

// Writes img into a TIFF opened for writing, in strips of about
// strip_bytes, and closes it.
// An Exif directory with the exposure, written first, before the picture's
// own directory (which links to it), so that libtiff never reads back what
// it wrote and outputs may be write-only. Returns its offset, 0 when it
// could not be written. (libtiff's directory creation returns 0 on success.)
uint64_t write_exif_directory(TIFF *tif, const shot_notes &shot) {
    const std::string date = exif_date(shot.timestamp);
    if (!(shot.exposure_time > 0 || shot.f_number > 0 || shot.focal_length > 0 || shot.iso > 0 || !date.empty()))
        return 0;  // nothing to say: no directory
    if (TIFFCreateEXIFDirectory(tif) != 0) return 0;
    // Only values that fit a rational of 32-bit terms, as for every output.
    uint32_t n, d;
    if (exif_rational(shot.exposure_time, n, d)) TIFFSetField(tif, EXIFTAG_EXPOSURETIME, double(n) / double(d));
    if (exif_rational(shot.f_number, n, d)) TIFFSetField(tif, EXIFTAG_FNUMBER, double(n) / double(d));
    if (exif_rational(shot.focal_length, n, d)) TIFFSetField(tif, EXIFTAG_FOCALLENGTH, double(n) / double(d));
    if (shot.iso >= 1) {
        const uint16_t iso = uint16_t(std::min(65535.0f, shot.iso));
        TIFFSetField(tif, EXIFTAG_ISOSPEEDRATINGS, uint16_t(1), &iso);
    }
    if (!date.empty()) TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, date.c_str());
    uint64_t offset = 0;
    if (!TIFFWriteCustomDirectory(tif, &offset)) offset = 0;
    TIFFFreeDirectory(tif);    // the Exif directory's fields, which TIFFCreateDirectory would leak
    TIFFCreateDirectory(tif);  // back to a directory of the picture's own tags
    return offset;
}

void encode_tiff(TIFF *tif, const picture_view &img, uint32_t strip_bytes, colour_space space, const shot_notes *shot) {
    tiff_closer closer{tif};
    if (tif == nullptr) throw write_error(std::string("cannot make a TIFF file: ") + tiff_message);
    const uint64_t exif = shot != nullptr ? write_exif_directory(tif, *shot) : 0;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(img.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(img.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(img.depth));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(img.channels));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, img.channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    if (space != colour_space::unknown) {
        const std::vector<uint8_t> icc = icc_profile(space);
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
    }
    if (shot != nullptr) {
        // The samples are upright: orientation 1.
        TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
        if (!shot->make.empty()) TIFFSetField(tif, TIFFTAG_MAKE, shot->make.c_str());
        if (!shot->model.empty()) TIFFSetField(tif, TIFFTAG_MODEL, shot->model.c_str());
        const std::string date = exif_date(shot->timestamp);
        if (!date.empty()) TIFFSetField(tif, TIFFTAG_DATETIME, date.c_str());
        TIFFSetField(tif, TIFFTAG_SOFTWARE, "korvan-filter develop");
        if (exif != 0) TIFFSetField(tif, TIFFTAG_EXIFIFD, exif);
    }
    if (img.channels == 2 || img.channels == 4) {
        const uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), &alpha);
    }
    const size_t row_samples = size_t(img.width) * size_t(img.channels);
    std::vector<uint8_t> line(row_samples * size_t(img.depth / 8));
    const uint32_t strip_rows = line.empty() ? 1 : uint32_t(std::max<size_t>(1, strip_bytes / line.size()));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, strip_bytes == 0 ? TIFFDefaultStripSize(tif, 0) : strip_rows);
    for (int32_t y = 0; y < img.height; ++y) {
        // native order, as libtiff wants
        memcpy(line.data(), img.row_data(y), line.size());
        if (TIFFWriteScanline(tif, line.data(), uint32_t(y), 0) < 0)
            throw write_error(std::string("cannot make a TIFF file: ") + tiff_message);
    }
    closer.tif = nullptr;
    TIFFClose(tif);
    if (tiff_message[0]) throw write_error(std::string("cannot make a TIFF file: ") + tiff_message);
}

}  // namespace

std::vector<uint8_t> tiff_bytes(const picture_view &img, colour_space space, const shot_notes *shot) {
    install_handlers();
    memory_file file;
    // The file is the pixel data and a few kilobytes of tags: one buffer
    // taken at once instead of regrowing it (and copying it) as it fills.
    file.bytes.reserve(img.row_bytes() * size_t(img.height) + (64u << 10));
    encode_tiff(open_memory(&file, "output", write_mode(img)), img, 0, space, shot);
    return std::move(file.bytes);
}

void write_tiff(const std::string &path, const picture_view &img, const io_options &io, colour_space space,
                const shot_notes *shot) {
    if (is_stream_output(path)) {
        const std::vector<uint8_t> bytes = tiff_bytes(img, space, shot);
        write_bytes(path, bytes.data(), bytes.size(), io);
        return;
    }
    // Strips of about 1 MiB: libtiff seeks once per strip.
    write_output(path, io, [&](FILE *f) {
        install_handlers();
        stream_write_error = 0;
        try {
            encode_tiff(TIFFClientOpen("output", write_mode(img), f, stream_read, stream_write,
                                       stream_seek, keep_open, stream_size, mem_map, mem_unmap),
                        img, 1u << 20, space, shot);
        } catch (const failure &) {
            if (stream_write_error != 0)
                throw write_error("cannot write " + output_name(path) + ": " + strerror(stream_write_error));
            throw;
        }
    });
}

}  // namespace korvan_camera
