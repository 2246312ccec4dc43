// The text rules of DOS names and paths (dospath.h).
#include "dospath.h"

#include <cstdlib>

namespace {

// Turns DOS path text into lists of names and back without keeping any state. take_drive strips
// the letter, join_dos_names applies the rest to a directory's names, and dos_form or
// dos_path_text spells the result out again. Comparisons go through fold_letter, so matching,
// folding and same_name agree on case. Only host_real_path asks the host's file system; the rest
// work on their arguments alone.
bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// Plain glob of '*' and '?'; the last star is the only one ever revisited,
// so the time stays proportional to pattern times name.
bool glob_matches(std::string_view pattern, std::string_view name)
{
    std::size_t p = 0, n = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || fold_letter(pattern[p]) == fold_letter(name[n]))) {
            p++;
            n++;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more character and matching restarts behind
            // it: "*B" on "AB" fails at 'A', moves resume to 1 and then matches 'B'.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so only stars, which can match nothing, may remain in the pattern.
    while (p < pattern.size() && pattern[p] == '*')
        p++;
    return p == pattern.size();
}

} // namespace

char fold_letter(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string fold_name(std::string_view name)
{
    std::string folded(name);
    for (char &c : folded)
        c = fold_letter(c);
    return folded;
}

bool take_drive(std::string_view &text, int &drive)
{
    drive = -1;
    if (text.size() < 2 || text[1] != ':')
        return true;
    char letter = fold_letter(text[0]);
    if (letter < 'A' || letter > 'Z')
        return false;
    drive = letter - 'A';
    text.remove_prefix(2);
    return true;
}

DosNames join_dos_names(const DosNames &current, std::string_view text)
{
    DosNames names;
    if (text.empty() || !is_separator(text[0]))
        names = current;
    std::size_t i = 0;
    // The bound includes text.size(), so an empty text or a trailing separator gives one last
    // empty name, which is dropped below.
    while (i <= text.size()) {
        std::size_t end = i;
        while (end < text.size() && !is_separator(text[end]))
            end++;
        std::string_view name = text.substr(i, end - i);
        if (name == "..") {
            if (!names.empty())
                names.pop_back();
        } else if (!name.empty() && name != ".") {
            names.emplace_back(dos_name(name));
        }
        i = end + 1;
    }
    return names;
}

std::string dos_form(const DosNames &names)
{
    if (names.empty())
        return "\\";
    std::string text;
    for (const std::string &name : names)
        text += "\\" + name;
    return text;
}

std::string dos_path_text(int drive, const DosNames &names)
{
    return std::string(1, static_cast<char>('A' + drive)) + ":" + dos_form(names);
}

bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); i++)
        if (fold_letter(a[i]) != fold_letter(b[i]))
            return false;
    return true;
}

bool is_label_name(std::string_view name)
{
    return same_name(name, volume_label_name);
}

bool has_wildcards(std::string_view name)
{
    return name.find_first_of("*?") != std::string_view::npos;
}

bool name_matches(std::string_view pattern, std::string_view name)
{
    // "*.*" fails here on "README", which has no dot; the second attempt then matches it with "*"
    // alone.
    if (glob_matches(pattern, name))
        return true;
    // DOS keeps a name without extension as "NAME.", so "NAME.*" takes it.
    return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
           name.find('.') == std::string_view::npos &&
           glob_matches(pattern.substr(0, pattern.size() - 2), name);
}

std::string host_real_path(const std::string &path)
{
    // Given a null buffer, realpath allocates the result, so it is copied and then freed here. It
    // fails for a path that does not exist.
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return "";
    std::string text = real;
    std::free(real);
    return text;
}

bool path_inside(std::string_view root, std::string_view path)
{
    while (root.size() > 1 && root.back() == '/')
        root.remove_suffix(1);
    if (path.substr(0, root.size()) != root)
        return false;
    // The character after the root must be a slash, or "/dos2" would count as inside "/dos". The
    // root "/" already ends in its slash and needs no such test.
    return path.size() == root.size() || root == "/" || path[root.size()] == '/';
}

std::string_view dos_name(std::string_view name)
{
    // The second test also catches the empty name, so back() below has a character to look at and
    // the loop stops at one that is no dot.
    if (has_wildcards(name) || name.find_first_not_of('.') == std::string_view::npos)
        return name;
    while (name.back() == '.')
        name.remove_suffix(1);
    return name;
}

void split_last_name(std::string_view path, std::string &directory, std::string &name)
{
    std::size_t start = path.size() >= 2 && path[1] == ':' ? 2 : 0;
    std::size_t cut = path.find_last_of("\\/");
    // Without a separator after the drive the cut falls right behind the colon, so "C:X" gives
    // "C:" and "X".
    if (cut == std::string_view::npos || cut < start)
        cut = start;
    else
        cut++;
    directory = path.substr(0, cut);
    name = dos_name(path.substr(cut));
}
