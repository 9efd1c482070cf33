// TransferPath: what an export target or import source must be so that moving entries
// in or out can never touch a storage file.
//
// A relative path would resolve against the working folder of whichever process hosts
// the library, so only absolute paths are taken: "X:\..." (or "X:/..."), "\\server\..."
// and "\\?\..." forms. An export never writes over a storage file: not the open
// storage's own file under any name (the two are compared by file identity, volume and
// file index, so another spelling, a hard link or a symbolic link is seen through), and
// not any other file that begins as a storage of this format does.
#pragma once

#include <string>

namespace VaultStandin {

class TransferPath {
 public:
  static bool IsAbsolute(const std::wstring& path);
  // Whether both paths name one existing file. False when either does not exist.
  static bool SameFile(const std::wstring& first, const std::wstring& second);
  // Whether the file at `path` exists and begins as a storage (not an export) file.
  static bool HoldsStorage(const std::wstring& path);
};

}  // namespace VaultStandin
