// kvpjet's PCL stream: block commands through the output buffer, and the
// transfer commands that the row jobs put between their plane rows.
#include "kvpjet_stream.h"

#include "dither.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

bool put_text(OutputBuffer &out, const char *text)
{
    return output_append(out, text, std::strlen(text));
}

// "ESC*b<count><letter>" into `text`, which has room for 16 bytes; returns
// its length. Made once a block; the row jobs copy it between their rows.
std::size_t transfer_command(char *text, int count, char letter)
{
    char digits[12];
    int n = 0;
    unsigned value = static_cast<unsigned>(count);
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    std::size_t length = 0;
    text[length++] = '\033';
    text[length++] = '*';
    text[length++] = 'b';
    while (n > 0)
        text[length++] = digits[--n];
    text[length++] = letter;
    return length;
}

} // namespace

RowShape shape_rows(int columns, int dither_size, std::size_t job_output_size, int most_job_rows)
{
    int n = dither_size;
    int count = plane_row_send_bytes(columns * n);
    RowShape shape;
    shape.command_length = transfer_command(shape.commands[0], count, 'V');
    transfer_command(shape.commands[1], count, 'W');
    shape.step = shape.command_length + static_cast<std::size_t>(count);
    shape.size = static_cast<std::size_t>(3 * n) * shape.step;
    std::size_t fit = (job_output_size - 8) / shape.size;
    shape.rows_a_job = static_cast<int>(
        std::clamp<std::size_t>(fit, 1, static_cast<std::size_t>(most_job_rows)));
    return shape;
}

bool start_raster_block(OutputBuffer &out, int columns, int dither_size)
{
    char width[32];
    std::snprintf(width, sizeof width, "\033*r%dS\n", columns * dither_size);
    return put_text(out, "\033*t180R\n") && put_text(out, "\033*r3U\n") &&
           put_text(out, width) && put_text(out, "\033*r0A\n") && put_text(out, "\033*b0M\n");
}

bool end_raster_block(OutputBuffer &out)
{
    return put_text(out, "\033*r0B\n") && put_text(out, "\033*r1U\n") && output_flush(out);
}

// What the buffer holds goes first; the rows, large, go straight out.
bool write_rows(OutputBuffer &out, const char *bytes, std::size_t size)
{
    if ((out.length > 0 || out.failed) && !output_flush(out))
        return false;
    return write_all(out.fd, bytes, size);
}
