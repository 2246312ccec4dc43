// libFuzzer target: any bytes as kvpjet's PCL stream through the reader.
// The sink checks what the reader promises: rows only inside a block, and
// no bit past the block's dots.
#include "jetstream.h"
#include "fuzzing.h"

#include <cstdint>
#include <unistd.h>

namespace {

class CheckingSink final : public JetSink {
  public:
    void block(int dots) override
    {
        if (open_ || dots < 1 || dots > jet_most_dots)
            __builtin_trap();
        open_ = true;
        dots_ = dots;
    }
    void row(const unsigned char *const *planes) override
    {
        if (!open_)
            __builtin_trap();
        int bytes = (dots_ + 7) / 8;
        for (int p = 0; p < 3; ++p)
            if (dots_ % 8 != 0 && (planes[p][bytes - 1] & (0xFF >> (dots_ % 8))) != 0)
                __builtin_trap();
    }
    void block_end() override
    {
        if (!open_)
            __builtin_trap();
        open_ = false;
    }

  private:
    bool open_ = false;
    int dots_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    int fd = memory_file("stream", data, size);
    CheckingSink sink;
    JetError error;
    bool ok = read_jet_stream(fd, sink, error);
    if (ok == error.failed)
        __builtin_trap();
    ::close(fd);
    return 0;
}
