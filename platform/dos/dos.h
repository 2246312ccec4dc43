// The installer's DOS on Linux: drive letters mapped to host directories
// through DOS_DRIVE_A ... DOS_DRIVE_Z, per-drive current directories, the
// current drive, and the command interpreter named by COMSPEC.
//
// Drives are numbered 0 (A) to 25 (Z). A drive's directory is looked up
// afresh at every access, so re-pointing a floppy's link is a disk change.
// No DOS path resolves outside its drive's directory: each access walks
// from the drive's root through descriptors (doswalk.h).
#pragma once

#include <string>

// Sets the current drive and directories from the environment: the current
// directories handed down by a parent (DOS_CWD_X, DOS_CURRENT_DRIVE) or,
// without them, from the process's working directory. Call once at start.
void dos_start();

// Host directory of a drive, or empty when the drive does not exist.
std::string dos_drive_root(int drive);

int dos_get_drive();
// Makes an existing drive current; false (nothing changes) otherwise.
bool dos_set_drive(int drive);
// Current directory of a drive in DOS form: "\" or "\KELVANE\HELP".
std::string dos_current_dir(int drive);

// The usual DOS services; 0 on success, -1 on failure.
int dos_mkdir(const char *path);
// Changes the current directory of the drive the path names (or of the
// current drive); the current drive stays.
int dos_chdir(const char *path);
bool dos_file_exists(const char *path);

// Runs COMSPEC /C "line" with the drive state handed down, and waits.
// Returns the command's exit status, or -1 without COMSPEC or when it
// cannot be started.
// The command ends when this process does, in any way.
int dos_run_command(const char *line);
// Ends the command dos_run_command is waiting for, if any: for the ways
// out that do not end this process at once (an exit, a signal handler).
// Safe inside a signal handler and as an atexit hook.
void dos_end_command();

// Word 0 in DOS form ("A:\INSTALL.EXE") when the running executable lies
// inside a mapped drive; otherwise argv0 as given.
std::string dos_program_path(const char *argv0);
