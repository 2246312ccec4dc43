// libFuzzer target: any bytes as an argument vector (words split at NUL
// bytes) through next_option. The first byte picks one of the option
// strings the programs use and whether messages are on. Checks what the
// callers rely on: the scan ends within one call per word, a letter is
// one of the option string's, and an argument lies inside a word.
#include "options.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const char *const option_strings[] = {"v:f:", "f:", "t:v:n:f:", "v:", "ab:c"};
    if (size == 0)
        return 0;
    const char *options = option_strings[data[0] % 5];
    option_messages = (data[0] & 8) ? 1 : 0;
    std::vector<char> text(data + 1, data + size);
    text.push_back('\0');

    std::vector<char *> argv;
    char program[] = "prog";
    argv.push_back(program);
    for (std::size_t i = 0; i < text.size() && argv.size() < 200;) {
        argv.push_back(&text[i]);
        i += std::strlen(&text[i]) + 1;
    }
    int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);

    option_index = 1;
    option_argument = nullptr;
    for (int calls = 0;; ++calls) {
        if (calls > argc)
            __builtin_trap(); // every call consumes a word
        int c = next_option(argc, argv.data(), options);
        if (c == -1)
            break;
        if (option_index > argc + 1)
            __builtin_trap();
        if (c == '?') {
            if (option_argument != nullptr)
                __builtin_trap();
            continue;
        }
        const char *found = std::strchr(options, c);
        if (c == 0 || found == nullptr)
            __builtin_trap();
        if (found[1] == ':') {
            // A non-empty rest of some word.
            bool inside = false;
            for (int i = 1; i < argc && option_argument; ++i) {
                std::size_t length = std::strlen(argv[i]);
                if (option_argument >= argv[i] && option_argument < argv[i] + length)
                    inside = true;
            }
            if (!inside)
                __builtin_trap();
        } else if (option_argument != nullptr) {
            __builtin_trap();
        }
    }
    return 0;
}
