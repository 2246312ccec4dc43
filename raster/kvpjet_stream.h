// kvpjet's PCL stream: the commands that open and close a raster block,
// and the layout of a pixel row's transfer commands and plane rows.
//
// Per block
//   ESC*t180R LF  ESC*r3U LF  ESC*r<dots>S LF  ESC*r0A LF  ESC*b0M LF
//   per dot row: ESC*b<bytes>V <red>  ESC*b<bytes>V <green>  ESC*b<bytes>W <blue>
//   ESC*r0B LF  ESC*r1U LF
// with <bytes> = dots / 8 + 1.
#pragma once

#include "output.h"

#include <cstddef>

// The layout of one pixel row's part of the stream in a block: n dot rows
// of three commands, each followed by its plane row.
struct RowShape {
    char commands[2][16]; // ESC*b<count>V, ESC*b<count>W
    std::size_t command_length;
    std::size_t step;     // a command and its plane row
    std::size_t size;     // 3n steps
    int rows_a_job;       // as many rows as fit in a job's buffer
};

// The shape of rows of `columns` pixels in n x n cells, with room past a
// job's last row for the 4 bytes that rendering may write there.
RowShape shape_rows(int columns, int dither_size, std::size_t job_output_size, int most_job_rows);

// Each false once the stream could not be written; the failure sticks.
// A block opens on a line of columns x n dots, and its close is flushed.
bool start_raster_block(OutputBuffer &out, int columns, int dither_size);
bool end_raster_block(OutputBuffer &out);

// The stream bytes of a job's rows, after what the buffer holds.
bool write_rows(OutputBuffer &out, const char *bytes, std::size_t size);
