// A test-only program that holds a file open for a moment while the program
// under test runs beside it, as a virus scanner or an indexer holds a fresh
// file: for reading, letting others read but neither write nor delete it.
//
//   quorvel_hold_file FILE SIGN MILLISECONDS
//
// Names are taken relative to the folder that holds this program. It opens
// FILE, writes "held" and a line feed to standard output, waits until the run
// under test has begun (SIGN exists) or is already over (FILE names another
// file than the one held), holds on for MILLISECONDS more and lets go. Exit
// status 0 when it held the file throughout, 2 when it could not open it,
// 3 when the sign never came.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/file_ops.h"
#include "support/paths.h"

namespace {

using quorvel::Access;
using quorvel::File;
using quorvel::Share;

// The file the name leads to now is not the one held: it was replaced.
bool Replaced(const std::string& name, const File& held) {
  File now;
  if (now.OpenExisting(name, Access::kRead, Share::kRead) != quorvel::kErrNone) return false;
  return !now.SameFileAs(held);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: quorvel_hold_file FILE SIGN MILLISECONDS\n", stderr);
    return 1;
  }
  quorvel::ChangeFolder(quorvel::FolderPart(quorvel::ProgramPath()));
  const std::string name = argv[1];
  const std::string sign = argv[2];
  const auto hold = std::chrono::milliseconds(std::stoi(argv[3]));

  File held;
  if (held.OpenExisting(name, Access::kRead, Share::kRead) != quorvel::kErrNone) return 2;
  std::fputs("held\n", stdout);
  std::fflush(stdout);

  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!quorvel::PathExists(sign) && !Replaced(name, held)) {
    if (std::chrono::steady_clock::now() > give_up) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(hold);
  held.Close();
  return 0;
}
