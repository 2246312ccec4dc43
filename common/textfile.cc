// Text files read as DOS text mode reads them: CR LF becomes LF and a
// Ctrl-Z ends the file.
#include "textfile.h"

#include "input.h"

#include <cerrno>
#include <unistd.h>

void open_text_input(TextInput &in, int fd)
{
    in.fd = fd;
    in.ended = false;
    in.error = false;
    in.error_number = 0;
    in.position = 0;
    in.length = 0;
}

static bool refill(TextInput &in)
{
    ssize_t n = read_some(in.fd, in.buffer, TextInput::capacity);
    if (n > 0) {
        in.position = 0;
        in.length = static_cast<std::size_t>(n);
        return true;
    }
    if (n < 0) {
        in.error = true;
        in.error_number = errno;
    }
    in.ended = true;
    return false;
}

// The raw byte, or -1 at the end.
static int raw_byte(TextInput &in)
{
    if (in.ended)
        return -1;
    if (in.position == in.length && !refill(in))
        return -1;
    return in.buffer[in.position++];
}

static int peek_byte(TextInput &in)
{
    if (in.ended)
        return -1;
    if (in.position == in.length && !refill(in))
        return -1;
    return in.buffer[in.position];
}

// One translated character, or -1 at the end.
static int text_char(TextInput &in)
{
    int c = raw_byte(in);
    // Bytes after the Ctrl-Z may still be in the buffer, but ended hides them from all later
    // calls.
    if (c == 26) {
        in.ended = true;
        return -1;
    }
    // "a\r\n" gives "a\n", while a lone CR is kept. The peek may refill the buffer, which is
    // harmless as c is already held.
    if (c == '\r' && peek_byte(in) == '\n')
        return raw_byte(in);
    return c;
}

std::size_t read_text_line(TextInput &in, char *line, std::size_t size)
{
    std::size_t n = 0;
    while (n + 1 < size) {
        int c = text_char(in);
        if (c < 0)
            break;
        line[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    line[n] = '\0';
    // Like fgets: a read error loses the piece it interrupted.
    if (in.error)
        return 0;
    return n;
}
