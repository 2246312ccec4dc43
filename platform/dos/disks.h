// Removable disks in a drive: the volume label that tells one disk from
// another, and the disk changer that stands in for a hand at the drive.
//
// A disk's label is the first line of the file .volume at its root, a name
// no DOS path can spell, kept out of every listing and copy as DOS keeps a
// volume label out of *.*. A drive whose DOS_CHANGER_X names a folder of
// disk folders (disk1, disk2, ...) has a changer: inserting disk n points
// the symbolic link DOS_DRIVE_X at the folder diskn.
#pragma once

#include <string>

// The label of the disk in a drive, or empty when it has none.
std::string dos_volume_label(int drive);
// True when the drive holds no disk: its folder is missing. A disk with no
// files is still a disk.
bool dos_drive_empty(int drive);
// Inserts disk n with the drive's changer; false when the drive has none
// or the disk cannot be inserted (nothing changes then).
bool dos_insert_disk(int drive, int disk);
