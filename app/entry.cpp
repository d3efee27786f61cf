#include "app/entry.h"

#include <new>

#include "app/arguments.h"
#include "app/names_folder.h"
#include "app/help.h"
#include "support/console.h"
#include "modes/extract.h"
#include "modes/list.h"
#include "modes/verify.h"
#include "modes/update.h"
#include "modes/compress_files.h"
#include "modes/decompress_files.h"
#include "support/error_site.h"
#include "support/file_ops.h"
#include "support/name_list.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/work_pool.h"

namespace quorvel {
namespace {

constexpr int kErrorRow = 21;

void SetUpScreen() {
  console::SetTitle("Quorvel");
  console::SetCursorShape(15, true);
  const uint16_t saved = console::ReadTextAttribute();
  console::SetSavedAttribute(saved);
  console::SetTextColours(saved & 0x0F, saved & 0xF0);
  console::ClearScreen(saved);
  console::MoveCursor(1, 1);
}

[[noreturn]] void StopWithUsage(const std::string& error, int status) {
  const uint16_t saved = console::SavedAttribute();
  const uint8_t foreground = saved & 0x0F;
  const uint8_t background = saved & 0xF0;
  console::WriteAt(UsageText(), 1, 1, foreground, background);
  console::WriteAt("QUORVEL ERROR: " + error, 1, kErrorRow, foreground, background);
  Stop(status);
}

void AppendName(TStrList& list, std::string name) {
  if (list.Append(std::move(name)) < 0) StopWithError("Too Many Files", kExitTooManyFiles);
}

// The list-file form: one name per line; names of missing files are dropped
// unless extraction asked for them.
void ReadNamesFromListFile(const std::string& list_file, bool keep_missing, TStrList& list) {
  if (!PathExists(list_file)) Stop(kExitListFileMissing);
  for (std::string& name : ReadListFile(list_file)) {
    if (keep_missing || PathExists(name)) AppendName(list, std::move(name));
  }
}

void BuildFileList(const std::vector<std::string>& arguments, ProgramState& state,
                   TStrList& list) {
  const std::string& first = arguments[1];
  if (!first.empty() && first.front() == '@') {
    ReadNamesFromListFile(first.substr(1), false, list);
    return;
  }
  for (size_t i = 1; i < arguments.size(); ++i) {
    FileArgument parsed = ParseFileArgument(arguments[i]);
    state.ForceCompression |= parsed.force_compression;
    state.Extract |= parsed.extract && !state.DecompressOnly;
    if (i == 1 && !parsed.name.empty() && parsed.name.front() == '@') {
      // "-@list" and "+@list": the list-file form with the marks' meaning.
      ReadNamesFromListFile(parsed.name.substr(1), state.Extract, list);
      return;
    }
    if (state.Extract || PathExists(parsed.name)) AppendName(list, std::move(parsed.name));
  }
}

// The archives named to LIST and VERIFY: the arguments after the word, or
// the names of a list file given as the first of them ("@list"), missing
// ones kept, so that each is reported.
std::vector<std::string> ArchiveNames(const std::vector<std::string>& arguments) {
  const std::string& first = arguments[1];
  if (!first.empty() && first.front() == '@') {
    TStrList list;
    ReadNamesFromListFile(first.substr(1), true, list);
    return list.Names();
  }
  return {arguments.begin() + 1, arguments.end()};
}

// Help, the version, LIST and VERIFY write plain lines at the cursor: the
// screen is neither set up nor cleared, so the output is the same on a
// terminal and on a pipe. False when the arguments ask for none of them
// (LIST or VERIFY alone get the usage, as any lone target does).
bool RunPlainMode(const std::vector<std::string>& arguments, bool& plain_lines) {
  const PlainMode mode = arguments.empty() ? PlainMode::kNone : PlainModeOf(arguments[0]);
  if (mode == PlainMode::kNone) return false;
  if ((mode == PlainMode::kList || mode == PlainMode::kVerify) && arguments.size() < 2) return false;
  plain_lines = true;
  switch (mode) {
    case PlainMode::kHelp:
      console::Write(HelpText());
      break;
    case PlainMode::kVersion:
      console::Write(VersionLine());
      break;
    case PlainMode::kList:
      EnterNamesFolder();
      ListArchives(ArchiveNames(arguments));
      break;
    case PlainMode::kVerify:
      EnterNamesFolder();
      if (!VerifyArchives(ArchiveNames(arguments))) Stop(kExitDamagedArchive);
      break;
    case PlainMode::kNone:
      break;
  }
  return true;
}

void Run(const std::vector<std::string>& arguments, bool& plain_lines) {
  SetThreadCount(ThreadCountFromEnvironment());
  if (RunPlainMode(arguments, plain_lines)) return;
  SetUpScreen();
  EnterNamesFolder();
  if (arguments.size() < 2) StopWithUsage("Too Few Parameters", kExitTooFewParameters);

  ProgramState state;
  state.TargetFile = UpperCasePrefix(arguments[0], 8);
  state.CompressOnly = IsCompressWord(state.TargetFile);
  state.DecompressOnly = IsDecompressWord(arguments[0]);
  if (state.DecompressOnly) {
    // The word names no file: there is no target to classify.
    TStrList file_list;
    BuildFileList(arguments, state, file_list);
    DecompressFileList(file_list);
    return;
  }
  if (IsReservedTargetName(state.TargetFile)) {
    StopWithError("Reserved Target Name", kExitRefusedName);
  }
  if (PathExists(state.TargetFile)) {
    state.TargetKind = DetectFileKind(state.TargetFile, 0);
    // An archive stored as one compressed stream can be read (extraction)
    // but not updated.
    const bool readable_stream =
        state.TargetKind == fkCompressedArchive && AsksForExtraction(arguments);
    if (state.TargetKind != fkBigArchive && state.TargetKind != fkC0FBArchive && !readable_stream) {
      StopWithUsage("Not A Supported EA Target File", kExitUnsupportedTarget);
    }
  } else {
    state.TargetKind = fkBigArchive;
  }

  TStrList file_list;
  BuildFileList(arguments, state, file_list);

  if (state.Extract) {
    ExtractFileList(state.TargetFile, state.TargetKind, file_list);
  } else if (state.CompressOnly) {
    CompressFileList(file_list);
  } else {
    UpdateArchive(state.TargetFile, state.TargetKind, file_list, state.ForceCompression);
  }
}

// An error goes to the status line, or, after plain lines, on a line of
// its own below them.
void Report(const ProgramStop& stop, bool plain_lines) {
  switch (stop.kind()) {
    case ProgramStop::Kind::kQuiet:
      break;
    case ProgramStop::Kind::kRuntimeError:
      console::WriteErrorLine(RuntimeErrorText(stop.status(), stop.site()));
      break;
    case ProgramStop::Kind::kError:
      if (plain_lines) {
        console::WriteLine(stop.message());
      } else {
        console::Progress(stop.message());
      }
      break;
  }
}

}  // namespace

const std::string& UsageText() {
  static const std::string text =
      "Quorvel " QUORVEL_VERSION ", 2026-12-22\n"
      "Maintains EA TAR archives (.viv) of the BIGF and C0FB layouts.\n"
      "Free software, without any warranty.\n" +
      NamesFolderBannerLine() + "\n"
      "\n"
      "Usage       : Quorvel <TargetFile> <[+,-,@]FileList>\n"
      "\n"
      "TargetFile  : EA TAR archive to update.\n"
      "            : \"COMPRESS\" in place of TAR Archive compresses file list\n"
      "FileList    : List of files to add to TargetFile\n"
      "            : \"+\" forces compression of all new TargetFile updates\n"
      "            : \"-\" extracts listed file\n"
      "            : \"@\" denotes a list file\n"
      "\n"
      "Examples:\n"
      "Quorvel plrdata.viv 0FACEXYZ.fsh 1FACEXYZ.fsh 2FACEXYZ.bin\n"
      "Quorvel plrdata.viv @newfiles.txt\n"
      "Quorvel plrdata.viv +0FACEXYZ.fsh 1FACEXYZ.fsh 2FACEXYZ.bin\n"
      "Quorvel plrdata.viv -@exfiles.txt\n"
      "Quorvel COMPRESS 0FACEXYZ.fsh 1FACEXYZ.fsh 2FACEXYZ.bin";
  return text;
}

int RunProgram(const std::vector<std::string>& arguments) {
  console::Start();
  UseUserLocale();
  int status = kExitDone;
  bool plain_lines = false;
  try {
    Run(arguments, plain_lines);
  } catch (const ProgramStop& stop) {
    Report(stop, plain_lines);
    status = stop.status();
  } catch (const std::bad_alloc&) {
    console::WriteErrorLine(RuntimeErrorText(kErrOutOfMemory, site::kOutOfMemory));
    status = kErrOutOfMemory;
  }
  console::Finish();
  return status;
}

}  // namespace quorvel
