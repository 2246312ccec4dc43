// kvpjet's PCL stream read a byte at a time through a block buffer: the
// escape sequences parsed into commands, plane rows gathered into rows, and
// every way out of what kvpjet writes refused.
#include "jetstream.h"

#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Turns the bytes of a file descriptor into calls on a JetSink. Reader hides the block reads and
// counts the bytes consumed; Parser pulls from it, splits each escape sequence into parameters and
// acts on each one as soon as its letter is read. The planes and width are kept between blocks and
// must be set before the raster start, which calls block. Plane rows gather in one buffer until
// the row's last plane calls row, and the raster end calls block_end. The first refusal or read
// failure fills JetError, and false passes straight up and ends the run.
class Reader {
  public:
    explicit Reader(int fd) : fd_(fd) {}

    // The next byte, or -1 at the end (or after a read error).
    int next()
    {
        if (position_ == length_ && !fill())
            return -1;
        ++offset_;
        return buffer_[position_++];
    }
    // Up to `size` bytes into `to` (or thrown away when null); false when
    // the stream ends first.
    bool take(unsigned char *to, std::size_t size)
    {
        while (size > 0) {
            if (position_ == length_ && !fill())
                return false;
            // A run may span blocks: of 100 bytes with 30 left in the buffer, those 30 go first,
            // then up to 70 after a refill.
            std::size_t n = std::min(size, length_ - position_);
            if (to) {
                std::memcpy(to, buffer_ + position_, n);
                to += n;
            }
            position_ += n, offset_ += static_cast<long long>(n), size -= n;
        }
        return true;
    }
    // Counts bytes handed out or skipped, not bytes read from fd, so just before next() it is the
    // offset of the byte that call returns.
    long long offset() const
    {
        return offset_;
    }
    bool read_failed() const
    {
        return read_failed_;
    }

  private:
    // Called only when the buffer is used up, since it overwrites it from the start. A failed read
    // is remembered and not tried again, so no later read can change errno.
    bool fill()
    {
        if (read_failed_)
            return false;
        ssize_t n = read_some(fd_, buffer_, sizeof buffer_);
        if (n < 0)
            read_failed_ = true;
        if (n <= 0)
            return false;
        position_ = 0, length_ = static_cast<std::size_t>(n);
        return true;
    }

    int fd_;
    unsigned char buffer_[1 << 16];
    std::size_t position_ = 0, length_ = 0;
    long long offset_ = 0;
    bool read_failed_ = false;
};

// One parameter of a command: its value and its letter (upper case for
// the last of the command).
struct Parameter {
    long value;
    bool has_value;
    char letter;
};

class Parser {
  public:
    Parser(int fd, JetSink &sink, JetError &error) : in_(fd), sink_(sink), error_(error) {}

    bool run()
    {
        for (;;) {
            // Taken before the byte is read, so that a refusal points at the ESC itself and not
            // past it.
            long long at = in_.offset();
            int c = in_.next();
            if (c < 0)
                return finish();
            if (c == '\n' || c == '\r')
                continue; // kvpjet ends its block commands with a line feed
            if (c != 27)
                return refuse(at, "byte 0x%02x is no part of a raster stream", c);
            if (!escape(at))
                return false;
        }
    }

  private:
    // Returns false so that callers can return its result directly. To them a failed read looks
    // like the end of the stream; it is told apart here and reported as a read error in place of
    // their message. The format attribute counts the hidden this as argument 1, hence 3 and 4.
    __attribute__((format(printf, 3, 4))) bool refuse(long long at, const char *format, ...)
    {
        if (in_.read_failed())
            return read_failure();
        error_.failed = true;
        error_.offset = at;
        va_list args;
        va_start(args, format);
        std::vsnprintf(error_.what, sizeof error_.what, format, args);
        va_end(args);
        return false;
    }
    bool read_failure()
    {
        int saved = errno;
        error_.failed = error_.read_error = true;
        error_.offset = in_.offset();
        errno = saved;
        return false;
    }

    // Reached when the bytes run out between commands. That is a good end only with no block open
    // and at least one block seen.
    bool finish()
    {
        if (in_.read_failed())
            return read_failure();
        if (in_block_)
            return refuse(in_.offset(), "the stream ends inside a raster block");
        if (blocks_ == 0)
            return refuse(in_.offset(), "no raster block in the stream");
        return true;
    }

    // A parameter: an optional sign, digits, an optional fraction (read
    // and dropped), and its letter. False at the end of the stream.
    bool parameter(long long at, Parameter &p)
    {
        int c = in_.next();
        bool negative = false;
        if (c == '+' || c == '-') {
            negative = c == '-';
            c = in_.next();
        }
        p.value = 0;
        p.has_value = false;
        while (c >= '0' && c <= '9') {
            // Once the value has nine digits further ones are dropped, so it is at most 999999999
            // and neither the multiplication nor the negation below can overflow a long.
            if (p.value < 100000000)
                p.value = p.value * 10 + (c - '0');
            p.has_value = true;
            c = in_.next();
        }
        if (c == '.') {
            c = in_.next();
            while (c >= '0' && c <= '9')
                c = in_.next();
        }
        if (c < 0)
            return refuse(at, "the stream ends inside a command");
        if (negative)
            p.value = -p.value;
        p.letter = static_cast<char>(c);
        return true;
    }

    // Handles what follows an ESC at offset `at`. One group letter serves the whole joined
    // sequence: ESC*r3u1440S runs U with 3, then S with 1440, whose upper case ends the loop.
    bool escape(long long at)
    {
        int c = in_.next();
        if (c == 'E') // a printer reset, between blocks
            return in_block_ ? refuse(at, "a printer reset inside a raster block") : true;
        if (c != '*')
            return c < 0 ? refuse(at, "the stream ends inside a command")
                         : refuse(at, "escape sequence ESC 0x%02x is not one of kvpjet's", c);
        int group = in_.next();
        if (group != 't' && group != 'r' && group != 'b')
            return group < 0 ? refuse(at, "the stream ends inside a command")
                             : refuse(at, "command ESC*%c is not one of kvpjet's", group);
        for (;;) {
            Parameter p{};
            long long here = in_.offset();
            if (!parameter(at, p))
                return false;
            bool last = p.letter >= 'A' && p.letter <= 'Z';
            char letter = last ? p.letter : static_cast<char>(p.letter - 'a' + 'A');
            if (!(p.letter >= 'A' && p.letter <= 'Z') && !(p.letter >= 'a' && p.letter <= 'z'))
                return refuse(here, "command ESC*%c ends in byte 0x%02x", group,
                              static_cast<unsigned char>(p.letter));
            // Must run before the next parameter is parsed: the plane bytes stand right after a V
            // or W, and the command takes them from the stream.
            if (!command(at, static_cast<char>(group), letter, p.value))
                return false;
            if (last)
                return true;
        }
    }

    // Group and letter are packed into one switch value. The letter comes in upper case, so a
    // joined parameter and a final one reach the same case.
    bool command(long long at, char group, char letter, long value)
    {
        switch (group * 256 + letter) {
        case 't' * 256 + 'R':
            if (value <= 0)
                return refuse(at, "resolution %ld", value);
            return true;
        case 'r' * 256 + 'U':
            if (in_block_)
                return refuse(at, "the planes change inside a raster block");
            // One plane is accepted as a setting, but a block that starts with it is refused under
            // A.
            if (value != 1 && value != 3)
                return refuse(at, "%ld planes, where kvpjet's stream has 3", value);
            planes_ = static_cast<int>(value);
            return true;
        case 'r' * 256 + 'S':
            if (in_block_)
                return refuse(at, "the width changes inside a raster block");
            // The upper bound keeps a row inside rows_: 1440 dots make (1440 + 7) / 8 = 180 bytes,
            // which is jet_row_bytes.
            if (value < 1 || value > jet_most_dots)
                return refuse(at, "raster width %ld, where 1 to %d dots fit a line", value,
                              jet_most_dots);
            dots_ = static_cast<int>(value);
            return true;
        case 'b' * 256 + 'M':
            if (value != 0)
                return refuse(at, "compression method %ld, where kvpjet sends its dots unencoded",
                              value);
            return true;
        case 'r' * 256 + 'A':
            if (in_block_)
                return refuse(at, "a raster block starts inside another");
            // planes_ begins at 1 and dots_ at 0, so a stream that never set them is refused here.
            // Values set for an earlier block still hold.
            if (planes_ != 3)
                return refuse(at, "a raster block of %d plane%s, where kvpjet's have 3", planes_,
                              planes_ == 1 ? "" : "s");
            if (dots_ == 0)
                return refuse(at, "a raster block without a width");
            in_block_ = true;
            ++blocks_;
            plane_ = 0;
            bytes_ = (dots_ + 7) / 8;
            std::memset(rows_, 0, sizeof rows_);
            sink_.block(dots_);
            return true;
        case 'r' * 256 + 'B':
        case 'r' * 256 + 'C':
            if (!in_block_)
                return refuse(at, "a raster block ends that did not start");
            // Inside a block only a W puts plane_ back to 0, so planes sent by V without a closing
            // W are caught here.
            if (plane_ != 0)
                return refuse(at, "a raster block ends inside a row");
            in_block_ = false;
            sink_.block_end();
            return true;
        case 'b' * 256 + 'V':
        case 'b' * 256 + 'W':
            return plane_row(at, letter == 'W', value);
        default:
            return refuse(at, "command ESC*%c%c is not one of kvpjet's", group, letter);
        }
    }

    // The bytes after the command: what fits the line is kept, the rest
    // (kvpjet's one byte more when the dots fill whole bytes) is skipped.
    bool plane_row(long long at, bool last, long count)
    {
        if (!in_block_)
            return refuse(at, "a plane row outside a raster block");
        // Has to precede the cast below, which would turn a negative count into a huge size.
        if (count < 0)
            return refuse(at, "a plane row of %ld bytes", count);
        // Three V rows without a W leave plane_ at 3, and one more would index past rows_.
        if (plane_ == 3)
            return refuse(at, "a fourth plane in a row of three");
        unsigned char *plane = rows_[plane_];
        // With 1440 dots bytes_ is 180: a count of 181 keeps 180 and skips 1, while a count of 100
        // keeps 100 and has the other 80 zeroed, as they may still hold an earlier row.
        std::size_t keep = std::min(static_cast<std::size_t>(count), bytes_);
        std::memset(plane + keep, 0, bytes_ - keep);
        if (!in_.take(plane, keep) ||
            !in_.take(nullptr, static_cast<std::size_t>(count) - keep))
            return refuse(in_.offset(), "the stream ends inside a plane row");
        // The last byte's bits past the line's dots are no dots.
        if (dots_ % 8 != 0 && keep == bytes_)
            plane[bytes_ - 1] &= static_cast<unsigned char>(0xFF00 >> (dots_ % 8));
        ++plane_;
        if (last) {
            // A row may close early: a lone W fills plane 0, and planes 1 and 2 are cleared here
            // of what the previous row left.
            for (int p = plane_; p < 3; ++p)
                std::memset(rows_[p], 0, bytes_);
            // The pointers lead into rows_, which the next row overwrites, so a sink has to use or
            // copy the dots during the call.
            const unsigned char *planes[3] = {rows_[0], rows_[1], rows_[2]};
            sink_.row(planes);
            plane_ = 0;
        }
        return true;
    }

    Reader in_;
    JetSink &sink_;
    JetError &error_;
    int planes_ = 1;
    int dots_ = 0;
    bool in_block_ = false;
    long blocks_ = 0;
    // Planes of the current row received so far, 0 to 3, and so also the index of the next one.
    int plane_ = 0;
    std::size_t bytes_ = 0;
    unsigned char rows_[3][jet_row_bytes] = {};
};

} // namespace

// `error` is written only on failure, so the caller should pass a fresh one. The parser, with its
// 64 KiB buffer, lives on the stack for the length of the call.
bool read_jet_stream(int fd, JetSink &sink, JetError &error)
{
    Parser parser(fd, sink, error);
    return parser.run();
}
