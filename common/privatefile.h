// Files that no one else sees until they are whole: a file written in a
// directory held by descriptor and then committed under its final name or
// discarded, and scratch files that only the run that made them can reach.
// Every program that writes a user's file in place or keeps data aside
// makes its files here, so the way they are made is written once.
//
// A file is made without a name where the file system has such files,
// else under a private name created exclusively. Committing links the
// unnamed file, or renames the private name over the final one; either way
// a kill, a full disk or a failed write leaves the old file whole.
#pragma once

#include <sys/types.h>

// Private names: the prefix, then the first number from next on whose name
// is free. A prefix that holds the process id keeps runs side by side
// apart; taken names (leftovers, planted files or links) are skipped.
struct PrivateNames {
    static constexpr int name_size = 80; // the prefix, a number and the NUL
    char prefix[64] = "";
    unsigned next = 0;
    // A /proc link has named one of these files: later ones are not asked
    // again, which would cost a run of many small files more than their
    // own making does.
    bool proc_links = false;
};

// unnamed_first: without a name where the file system has such files, and,
// for a file to commit, where the descriptor's /proc link can name it
// later; named: always under a private name, as where the file system has
// no unnamed files (tests take this way to run that path).
enum class PrivateForm { unnamed_first, named };

// The directory at path, held for the calls below (O_PATH): -1 with errno.
int hold_directory(const char *path);

// A new file of mode 0600 in dir, open to read and write, whose name (if it
// had one) is gone already: nothing planted is opened, and no way of
// ending the run leaves it behind. -1 with errno.
int open_scratch_file(int dir, PrivateNames &names, PrivateForm form = PrivateForm::unnamed_first);

// A scratch file as above in $TMPDIR, or in /tmp when that is unset or
// empty, for a program that keeps data aside where the system's programs
// keep theirs; private names start ".<tag>-<process id>-". *dir names the
// folder. -1 with errno.
int open_temporary_scratch(const char *tag, const char **dir);

enum class CommitResult {
    committed,
    write_failed, // fsync or close failed: the bytes may not be on the disk
    name_failed,  // the file could not be put under its name
};

// A file written whole or not at all. The directory and the names stay the
// caller's, open and alive until the file is committed or discarded; a
// file that is neither is discarded when it goes.
class PrivateFile {
  public:
    PrivateFile() = default;
    PrivateFile(const PrivateFile &) = delete;
    PrivateFile &operator=(const PrivateFile &) = delete;
    ~PrivateFile();

    // Opens a new file for writing in dir with mode (less the umask), under
    // no name that anyone else uses. false with errno.
    bool create(int dir, PrivateNames &names, mode_t mode,
                PrivateForm form = PrivateForm::unnamed_first);
    int fd() const
    {
        return fd_;
    }
    // Closes the file and puts it under final_name in dir, over any file of
    // that name; sync puts its bytes on the disk first. On failure errno is
    // set and the file is gone.
    CommitResult commit(const char *final_name, bool sync);
    // Closes and removes the file, keeping errno.
    void discard();

  private:
    bool link_to(const char *name);
    bool link_private();
    CommitResult fail(CommitResult result);

    int dir_ = -1;
    int fd_ = -1;
    PrivateNames *names_ = nullptr;
    char name_[PrivateNames::name_size] = ""; // empty while the file has no name
};
