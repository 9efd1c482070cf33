// TransferPath: what an export target or import source must be, so that moving entries
// in or out can neither touch a storage file nor wait on another process.
//
// Only a path to a file on a local drive is taken, in the "X:\..." (or "X:/...") form or
// the same behind "\\?\": a relative path would resolve against the working folder of
// whichever process hosts the library; "\\.\...", any other "\\?\..." form and the DOS
// device names (CON, NUL, COM1, LPT1, CONIN$, ... in any component, with any extension)
// name devices and pipes, whose first read or write can wait for as long as whoever
// serves them likes; "\\server\..." names a file whose reads another machine answers;
// and a colon past the drive names a stream of some other file. The form is checked
// before anything is opened; what the path turns out to be once opened (a FIFO or a
// device reached through a link) is checked on the handle: only a disk file is read.
//
// An export never writes over a storage file: not the open storage's own file under any
// name (the two are compared by file identity, volume and file index, so another
// spelling, a hard link or a symbolic link is seen through), and not any other file that
// begins as a storage of this format does.
#pragma once

#include <windows.h>

#include <string>

namespace VaultStandin {

class TransferPath {
 public:
  static bool NamesLocalFile(const std::wstring& path);
  // Whether `file` (an open handle) is the file at `other`. False when there is none.
  static bool IsFileAt(HANDLE file, const std::wstring& other);
  // Whether `file`, an open disk file, begins as a storage (not an export) file; reads its
  // first bytes from the start.
  static bool HoldsStorage(HANDLE file);
};

}  // namespace VaultStandin
