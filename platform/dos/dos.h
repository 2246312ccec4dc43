// The installer's DOS on Linux: the services over the drive table
// (drives.h), which comes with them: resolving a DOS path, making and
// changing directories, testing for a file, and running the command
// interpreter that COMSPEC names with the drive state handed down.
//
// No DOS path resolves outside its drive's directory: each access walks
// from the drive's root through descriptors (doswalk.h).
#pragma once

#include "dospath.h"
#include "drives.h"

#include <string>
#include <string_view>

// A DOS path resolved on the host. The names are those on disk where the
// entries exist; a missing last name keeps its name as given.
struct HostPath {
    int drive = -1;
    DosNames names;
    std::string host;   // the root's own text followed by the names
    bool exists = false;
};

// Resolves a DOS path for the current drive and directories. False when
// the drive does not exist, a directory on the way is missing, or the
// path would lead outside the drive's directory (symbolic links included).
bool dos_resolve(std::string_view path, HostPath &out);

// The usual DOS services; 0 on success, -1 on failure.
int dos_mkdir(const char *path);
// Changes the current directory of the drive the path names (or of the
// current drive); the current drive stays.
int dos_chdir(const char *path);
bool dos_file_exists(const char *path);

// Runs COMSPEC /C "line" with the drive state handed down, and waits.
// Returns the command's exit status: 127 when the interpreter cannot be
// run (as a shell says), -1 without COMSPEC or when no process can be made.
// The command ends when this process does, in any way.
int dos_run_command(const char *line);
// Ends the command dos_run_command is waiting for, if any: for the ways
// out that do not end this process at once (an exit, a signal handler).
// Safe inside a signal handler and as an atexit hook.
void dos_end_command();

// Word 0 in DOS form ("A:\INSTALL.EXE") when the running executable lies
// inside a mapped drive; otherwise argv0 as given.
std::string dos_program_path(const char *argv0);
