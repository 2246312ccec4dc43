// Reading kvpjet's PCL stream back: its raster blocks, each of rows of
// three planes of dots, checked as they come. The reader takes the
// commands kvpjet writes, in PCL's general form (a command's parameters
// may be joined, as ESC*r3u1440S), and refuses any other with the offset
// where it stands.
#pragma once

#include <cstddef>
#include <cstdint>

// The widest raster line kvpjet writes, the printer's.
constexpr int jet_most_dots = 1440;
constexpr int jet_row_bytes = (jet_most_dots + 7) / 8;

// What the reader finds, in stream order. Each row's planes hold the
// block's dots, dot x in bit 7 - x % 8 of byte x / 8, planes 0 red,
// 1 green, 2 blue; a plane the row did not send is all zero.
class JetSink {
  public:
    virtual void block(int /*dots*/) {}
    virtual void row(const unsigned char *const * /*planes*/) {}
    virtual void block_end() {}

  protected:
    ~JetSink() = default;
};

struct JetError {
    bool failed = false;
    bool read_error = false; // errno holds why
    long long offset = 0;    // where the stream goes wrong
    char what[160] = "";
};

// Reads the whole stream from fd. False with `error` filled for a stream
// that is not kvpjet's, one cut short, or a read error.
bool read_jet_stream(int fd, JetSink &sink, JetError &error);
