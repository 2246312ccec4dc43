// The DOS drive table: the host directory each drive letter names, the
// current drive, each drive's current directory, and the environment
// variables that carry them from a parent to its command interpreter. It
// sits below the walk (doswalk.h), which reads it, and the services
// (dos.h), which change it.
//
// Drives are numbered 0 (A) to dos_drive_count - 1 (Z). Each drive's root
// is opened once, at start, and held for the whole run (and handed down to
// the command interpreter as a descriptor), so renaming the folder or
// swapping it for a link changes nothing. A drive variable that names a
// link holds the folder the link lies in instead, and the link is followed
// at every access: re-pointing a floppy's link is a disk change.
#pragma once

#include "dospath.h"

#include <string>
#include <vector>

inline constexpr int dos_drive_count = 26;

// The variable of a drive: prefix followed by its letter ("DOS_DRIVE_C").
std::string dos_drive_variable(int drive, const char *prefix);

// Sets the current drive and directories from the environment: the current
// directories handed down by a parent (DOS_CWD_X, DOS_CURRENT_DRIVE) or,
// without them, from the process's working directory. Call once at start;
// the routines below start the table themselves when it was not.
void dos_start();

// Host directory of a drive, or empty when the drive does not exist.
std::string dos_drive_root(int drive);
// The drive's root directory, opened from the root held since the start
// (a descriptor the caller closes); -1 when the drive does not exist or
// its root could not be opened.
int dos_open_drive(int drive);
// Lets the held roots pass an exec, for a child that dos_child_environment
// names them to. Safe between fork and exec.
void dos_hand_down_roots();

int dos_get_drive();
// Makes an existing drive current; false (nothing changes) otherwise.
bool dos_set_drive(int drive);
// Current directory of a drive in DOS form: "\" or "\KELVANE\HELP".
std::string dos_current_dir(int drive);
// Makes names, a directory the caller found on the drive, its current one.
void dos_set_current_dir(int drive, const DosNames &names);

// The existing drive whose directory holds the real path, the longest
// match winning and the first letter among equals, with the names of the
// path below it; -1 for none.
int dos_drive_holding(const std::string &path, DosNames &names);

// This process's environment with the drive table in place of its own
// drive variables: each drive's directory made absolute, its held root's
// descriptor (DOS_ROOT_FD_X), its current directory, and the current
// drive, for a child to start from.
std::vector<std::string> dos_child_environment();
