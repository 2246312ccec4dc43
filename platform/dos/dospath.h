// The bottom of the DOS layer: the text rules of DOS names and paths (the
// drive letter, joining onto a current directory, the case fold, wildcards,
// the label's name), with no drive and no disk behind them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Names of a directory below a drive's root, outermost first; empty for
// the root itself.
using DosNames = std::vector<std::string>;

// Takes a leading "X:" off text and gives its drive (0 for A), or -1 when
// there is none. False when a ':' follows something other than a letter.
bool take_drive(std::string_view &text, int &drive);

// Applies the path text to a drive's current directory: '\' or '/' at the
// start begins at the root, "." stays, ".." goes up but never above the
// root, and empty names (doubled separators) are dropped. A name's
// trailing dots are dropped (see dos_name).
DosNames join_dos_names(const DosNames &current, std::string_view text);

// "\" or "\NAME\NAME".
std::string dos_form(const DosNames &names);
// "X:\NAME\NAME", a drive's path in full.
std::string dos_path_text(int drive, const DosNames &names);

// The one case fold of DOS names: ASCII letters to upper case.
char fold_letter(char c);
std::string fold_name(std::string_view name);

// DOS names are matched without regard to case (ASCII letters only).
bool same_name(std::string_view a, std::string_view b);

// The file at a disk's root that holds its volume label (disks.h). It is
// no file of the disk, as on DOS: no DOS path spells its name, in any case.
inline constexpr char volume_label_name[] = ".volume";
bool is_label_name(std::string_view name);

bool has_wildcards(std::string_view name);
// '*' any run of characters, '?' one character; a pattern ending in ".*"
// also matches the name without the dot ("*.*" matches every name).
bool name_matches(std::string_view pattern, std::string_view name);

// The host's real path of a host path, or empty.
std::string host_real_path(const std::string &path);

// True when path is root or lies below it, comparing whole names.
bool path_inside(std::string_view root, std::string_view path);

// A name as DOS reads it: "LOG." is "LOG", since DOS holds a name with an
// empty extension to be the name without one. A pattern keeps its dots
// ("*." takes the names without an extension), and so does a name of
// dots alone.
std::string_view dos_name(std::string_view name);

// Splits a DOS path at its last name: "A:\HELP\*.*" gives "A:\HELP\" and
// "*.*", "A:*.*" gives "A:" and "*.*". The name is as dos_name reads it.
void split_last_name(std::string_view path, std::string &directory, std::string &name);
