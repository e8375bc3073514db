// libFuzzer target of camera raw decoding as every host of the camera
// library runs it: the input goes to the raw decoder (a worker process,
// itself built with the sanitizers), its header and samples come back
// through shared memory, and the samples are normalised where they were
// decoded. Whatever the input does to the worker, this side must only ever
// see an error or a frame inside its mapping: a finding here is a fault of
// the program's side (the protocol, the report checks, the mapping), since
// a crash of LibRaw in the worker is an error for that file.
//
// Inputs are files up to the fuzzer's -max_len, read with a small pixel
// limit and memory budget so that every run is quick.
#include <stddef.h>
#include <stdint.h>

#include <array>
#include <vector>

#include "camera/files/error.h"
#include "camera/raw/camera_raw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    korvan_camera::io_options io;
    io.max_pixels = 4000000;
    io.max_memory = uint64_t(256) << 20;
    io.raw_decoder_seconds = 5;
    io.accept_damaged = size % 2 == 1;  // both ways through the damage checks
    korvan_camera::result<korvan_camera::raw_file> opened =
        korvan_camera::open_raw_bytes(std::vector<uint8_t>(data, data + size), "input", io);
    if (!opened) return 0;
    korvan_camera::raw_file &file = opened.value();
    const korvan_camera::status decoded = korvan_camera::catch_status([&] { file.decode(); });
    if (!decoded) return 0;
    // Every sample of the frame is read and written, so that a frame that
    // reached outside its mapping faults here.
    const korvan_camera::frame samples = file.samples();
    korvan_camera::normalise(samples, korvan_camera::normalisation_tables(file, {{1, 1, 1}}), 1);
    return 0;
}
