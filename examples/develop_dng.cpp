// A C++ program that develops a camera raw file (a DNG, or any raw format
// of a 2x2 Bayer sensor that LibRaw reads) with the camera library: the
// file's metadata, a development of the picture in 16-bit sRGB with its
// as-shot white balance and colour matrix, and a PNG of the result.
//   develop_dng INPUT OUTPUT.png [MODULE]   (default: the installed module)
// Exit 0 when the picture was written.
#include <stdio.h>

#include "camera/pictures/picture_io.h"
#include "camera/raw/develop.h"
#include "host/korvan_host.h"

#ifndef MODULE_PATH
#error "MODULE_PATH names the AVX module; its variants lie beside it"
#endif

int main(int argc, char **argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: develop_dng INPUT OUTPUT.png [MODULE]\n");
        return 2;
    }
    korvan_host::module module;
    const korvan_host::status loaded = module.load_best_variant(argc == 4 ? argv[3] : MODULE_PATH);
    if (!loaded) {
        fprintf(stderr, "develop_dng: %s\n", loaded.message().c_str());
        return 1;
    }

    // Every failure comes back as a value with a kind and a message.
    korvan_camera::result<korvan_camera::raw_file> opened =
        korvan_camera::open_raw_file(argv[1], korvan_camera::io_options());
    if (!opened) {
        fprintf(stderr, "develop_dng: %s (%s)\n", opened.error().message().c_str(),
                korvan_camera::error_kind_name(opened.error().kind()));
        return 1;
    }
    korvan_camera::raw_file &file = opened.value();
    const korvan_camera::raw_metadata &m = file.metadata();
    printf("develop_dng: %s, %dx%d, ISO %.0f, as-shot gains %.3f %.3f %.3f\n", m.camera.c_str(), m.width,
           m.height, double(m.iso_speed), double(m.as_shot_gains[0]), double(m.as_shot_gains[1]),
           double(m.as_shot_gains[2]));

    korvan_camera::develop_options options;
    options.depth = 16;
    const korvan_camera::result<korvan_camera::image> picture = korvan_camera::develop(file, options, module);
    if (!picture) {
        fprintf(stderr, "develop_dng: %s\n", picture.error().message().c_str());
        return 1;
    }
    const korvan_camera::status saved = korvan_camera::save_picture(
        argv[2], picture.value(), korvan_camera::file_format::png, korvan_camera::io_options());
    if (!saved) {
        fprintf(stderr, "develop_dng: %s\n", saved.error().message().c_str());
        return 1;
    }
    printf("develop_dng: wrote %s (%dx%d, 16-bit sRGB)\n", argv[2], picture.value().width,
           picture.value().height);
    return 0;
}
