// The raw decoder process: LibRaw's parsing and decoding of a camera raw
// file, away from the program that asked for it.
//
// LibRaw has faults that crafted files reach before anything can be checked
// (a division by zero, recursion without bound, loops of 2^32 steps), and
// a host process (a Python interpreter, a GStreamer pipeline, a batch) must
// outlive them. So the decoding runs in korvan-raw-decoder, a small
// executable of the project: started once per process as a server that
// never reads a file itself, it hands each file to a worker process of its
// own, forked ahead of time, which runs under a processor-time limit, an
// address-space and a stack limit and, where the build has libseccomp, a
// system-call filter; this side keeps a wall-clock timeout. The header and
// the samples come back through a shared memory file that both sides map:
// the samples are decoded into it and read in place, never copied. A
// crash, a signal, a limit or a timeout of the worker is an error for that
// file, and the next file gets a new worker.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>

#include "camera/files/file_io.h"
#include "camera/raw/raw_decoder_protocol.h"
#include "camera/raw/raw_decoding.h"

namespace korvan_camera {

// The decoder executable: $KORVAN_RAW_DECODER when set, else the first of
// korvan-raw-decoder beside the running program, beside the shared object
// this library is linked into (a Python extension), in the installed
// tree's bin folder and in the build tree that built this library.
std::string raw_decoder_path();

class raw_decoder_process {
public:
    // Has a worker decode input_fd (size bytes; the descriptor is the
    // caller's, and may be closed once this returns) and waits until it has
    // read the header; the worker goes on to decode the samples. Throws failure: the file's own error, or the
    // decoder's end ("the raw decoder crashed on NAME ...").
    raw_decoder_process(int input_fd, uint64_t size, const std::string &name, const io_options &io);
    ~raw_decoder_process();
    raw_decoder_process(const raw_decoder_process &) = delete;
    raw_decoder_process &operator=(const raw_decoder_process &) = delete;

    // What the header said.
    const raw_reading &reading() const { return reading_; }
    // Waits for the samples and maps them. Throws failure as above.
    void decode();
    // The frame's sample (0, 0), after decode(); rows reading().pitch
    // bytes apart, writable (the samples are normalised in place).
    uint8_t *origin() const { return samples_ + reading_.origin; }

private:
    // The next record on the file's socket (false past the deadline).
    // The next record on the file's socket; false past the deadline.
    bool next_record(double deadline, char &kind);
    void wait_for_step(uint32_t step);
    [[noreturn]] void fail_ended();
    void stop();

    std::string name_;
    bool ended_ = false;  // the worker has ended
    int status_ = 0;   // its wait status, once ended
    int memory_fd_ = -1;
    int socket_fd_ = -1;
    unsigned cpu_seconds_ = 0;
    raw_reading reading_;
    uint8_t *samples_ = nullptr;
    size_t samples_bytes_ = 0;
};

// Sends a request and its three descriptors (input, shared memory, the
// worker's socket) on socket; false when the other end has gone. The
// program sends to the server, the server on to a spare worker.
bool send_request(int socket, const decoder_request &request, const int fds[3]);

// The report's fields from a reading, and back (the decoder writes, the
// program reads); read_report checks every size and offset against
// memory_bytes, the size of the shared file, since the decoder may have
// been taken over by the file it read.
void write_report(const raw_reading &reading, decoder_report &report);
raw_reading read_report(const decoder_report &report, uint64_t memory_bytes);

}  // namespace korvan_camera
