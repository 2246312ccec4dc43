// libFuzzer target: any bytes as kelvane.cfg through load_config, and as a
// text through header_version and find_keyword.
#include "cfgfile.h"
#include "fuzzing.h"
#include "version.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

// Feeds arbitrary bytes through loading and traps when a result leaves its range. The initializer
// points cfg_path below fuzz_top once; each input is then written there, loaded into a cleared
// record, and passed as text to the version and keyword routines.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    make_fuzz_top();
    std::snprintf(cfg_path, sizeof cfg_path, "%s/kelvane.cfg", fuzz_top.c_str());
    return 0;
}

static void write_config(const std::uint8_t *data, std::size_t size)
{
    int fd = ::open(cfg_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size))
        __builtin_trap();
    ::close(fd);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    write_config(data, size);
    config_record record;
    clear_config(record);
    // The parity of the size switches the error message, so inputs reach both settings.
    int loaded = load_config(record, size % 2 == 0);
    if (loaded < 0 || loaded > 1 || record.display < -1 || record.display >= table_sizes.display)
        __builtin_trap();
    // A refused record may hold row -1, but an accepted one must name a real row.
    if (loaded == 1 && record.display < 0)
        __builtin_trap();
    if (std::memchr(record.reserved_text, '\0', sizeof record.reserved_text) == nullptr)
        __builtin_trap();

    // find_keyword folds in place and needs a terminator, so it gets a writable copy.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    int version = header_version(text.data());
    if (version < 0 || version > 31999)
        __builtin_trap();
    int row = find_keyword(display_table, table_sizes.display, text.data());
    if (row < -1 || row >= table_sizes.display)
        __builtin_trap();
    return 0;
}
