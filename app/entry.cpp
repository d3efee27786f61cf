#include "app/entry.h"

#include <new>
#include <string_view>

#include "app/arguments.h"
#include "app/command_line.h"
#include "app/names_folder.h"
#include "app/target_name.h"
#include "app/help.h"
#include "archive/entry_names.h"
#include "codec/encoder.h"
#include "support/console.h"
#include "modes/extract.h"
#include "modes/list.h"
#include "modes/verify.h"
#include "modes/update.h"
#include "modes/compress_files.h"
#include "modes/decompress_files.h"
#include "modes/export.h"
#include "modes/import.h"
#include "modes/preview.h"
#include "support/error_site.h"
#include "support/file_ops.h"
#include "support/interrupts.h"
#include "support/name_list.h"
#include "support/paths.h"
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

// Whether a listed file is there to work on. A missing one is dropped with
// a warning; an empty name (a blank line of a list file) names nothing and
// goes without one.
bool ListedFileExists(const std::string& name) {
  if (PathExists(name)) return true;
  if (!name.empty()) console::Warn(ShowName(name) + ": no such file, skipped");
  return false;
}

// The list-file form: one name per line; blank lines name nothing and are
// dropped, and so are names of missing files unless `keep_missing`. A list
// file without a name gets a warning.
void ReadNamesFromListFile(const std::string& list_file, bool keep_missing, TStrList& list) {
  if (!PathExists(list_file)) Stop(kExitListFileMissing);
  bool names_any = false;
  for (std::string& name : ReadListFile(list_file)) {
    if (name.empty()) continue;
    names_any = true;
    if (keep_missing || ListedFileExists(name)) AppendName(list, std::move(name));
  }
  if (!names_any) console::Warn(ShowName(list_file) + ": the list file names no file");
}

// How a mode takes its names from the arguments after the first.
enum class Names : uint8_t {
  // None: the mode needs no more arguments.
  kNone,
  // The arguments as they are, or the names of a list file given as the
  // first of them ("@list"), missing ones kept, so that each is reported.
  kReported,
  // File arguments with their "+" and "-" marks taken off, which mean
  // nothing here, or a list file given first ("@list", "-@list"; "+@list"
  // is the file "@list");
  // names of missing files are dropped.
  kFiles,
  // An archive target and its file arguments: the target is checked first;
  // "+" forces compression and "-" asks for extraction, which wins over the
  // mode's own operation and keeps missing names from there on.
  kTargetFiles,
};

// What a mode is given to work on.
struct Request {
  std::vector<std::string> reported;  // Names::kReported
  TStrList files;                     // Names::kFiles and kTargetFiles
  std::string target;                 // kTargetFiles: TargetAsUsed of the name typed
  FileKind target_kind = fkBigArchive;
  bool force_compression = false;
  bool extract = false;
  CompressionLevel level = CompressionLevel::kRules;  // of every stream the mode writes
  RunOptions options;
};

// One mode: the first argument that selects it (in any case), whether it
// writes plain lines at the cursor (so the output is the same on a terminal
// and on a pipe) or uses the screen, how it takes its names, its operation,
// and the options it takes ("--best" every mode, as it always has).
struct Mode {
  std::string_view word;
  bool plain_lines;
  Names names;
  void (*run)(Request& request);
  RunOptionSet options = OptionBit(RunOption::kBest);
};

constexpr RunOptionSet kExportOptions =
    OptionBit(RunOption::kBest) | OptionBit(RunOption::kDds) | OptionBit(RunOption::kMipmaps);
constexpr RunOptionSet kImportOptions = OptionBit(RunOption::kBest) | OptionBit(RunOption::kFast) |
                                        OptionBit(RunOption::kNewPalette) | OptionBit(RunOption::kShapeId);

constexpr Mode kModes[] = {
    {"--help", true, Names::kNone, [](Request&) { console::Write(HelpText()); }},
    {"-h", true, Names::kNone, [](Request&) { console::Write(HelpText()); }},
    {"/?", true, Names::kNone, [](Request&) { console::Write(HelpText()); }},
    {"--version", true, Names::kNone, [](Request&) { console::Write(VersionLine()); }},
    {"LIST", true, Names::kReported, [](Request& r) { ListArchives(r.reported); }},
    {"VERIFY", true, Names::kReported,
     [](Request& r) {
       if (!VerifyArchives(r.reported)) Stop(kExitDamagedArchive);
     }},
    {"DECOMPRESS", false, Names::kFiles, [](Request& r) { DecompressFileList(r.files); }},
    {"EXPORT", false, Names::kReported,
     [](Request& r) { ExportFiles(r.reported, {.dds = r.options.dds, .mipmaps = r.options.mipmaps}); },
     kExportOptions},
    {"PREVIEW", false, Names::kReported, [](Request& r) { PreviewFiles(r.reported); }},
    {"IMPORT", false, Names::kReported,
     [](Request& r) {
       ImportPictures(r.reported, {.level = r.options.fast ? CompressionLevel::kRules : CompressionLevel::kBest,
                                   .new_palette = r.options.new_palette,
                                   .shape_id = r.options.shape_id});
     },
     kImportOptions},
    {"COMPRESS", false, Names::kTargetFiles, [](Request& r) { CompressFileList(r.files, r.level); }},
};

// Any other first argument names the archive to update.
constexpr Mode kUpdateMode = {"", false, Names::kTargetFiles, [](Request& r) {
                                UpdateArchive(r.target, r.files, r.force_compression, r.level);
                              }};

const Mode& ModeOf(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return kUpdateMode;
  for (const Mode& mode : kModes) {
    if (IsWord(arguments[0], mode.word)) return mode;
  }
  return kUpdateMode;
}

// The file arguments, or the list file given first. `marks_count`: "+" and
// "-" set their flags, and a "-" keeps missing names from there on.
void BuildFileList(const std::vector<std::string>& arguments, bool marks_count, Request& request) {
  const std::string& first = arguments[1];
  if (!first.empty() && first.front() == '@') {
    ReadNamesFromListFile(first.substr(1), false, request.files);
    return;
  }
  for (size_t i = 1; i < arguments.size(); ++i) {
    FileArgument parsed = ParseFileArgument(arguments[i]);
    if (marks_count) {
      request.force_compression |= parsed.force_compression;
      request.extract |= parsed.extract;
    }
    if (i == 1 && IsListFileArgument(arguments[i])) {
      // "-@list": the list-file form with the mark's meaning.
      ReadNamesFromListFile(parsed.name.substr(1), request.extract, request.files);
      return;
    }
    if (request.extract || ListedFileExists(parsed.name)) {
      AppendName(request.files, std::move(parsed.name));
    }
  }
}

// The files a file argument with "*" or "?" in its name part stands for,
// found where the shell does not expand them; one that matches no file
// stays as typed, so that it is reported as missing.
std::vector<std::string> ExpandedName(const std::string& name) {
  if (!HasWildcard(name)) return {name};
  std::string folder = FolderPart(name);
  if (folder.size() > 1) folder.pop_back();  // "sub\" is listed as "sub"
  std::vector<std::string> names = MatchingNames(name, FileNamesIn(folder));
  if (names.empty()) names.push_back(name);
  return names;
}

// The file arguments of a mode with its wildcards expanded. With `marks`
// the arguments carry "+" and "-": a "-" name is an entry pattern, left as
// it is, and a "+" goes with each file its argument expands to. A list file
// given first ("@list") is read as it is.
std::vector<std::string> ExpandWildcards(const std::vector<std::string>& arguments, bool marks) {
  if (arguments.size() < 2 || (!arguments[1].empty() && arguments[1].front() == '@')) {
    return arguments;
  }
  std::vector<std::string> expanded = {arguments[0]};
  for (size_t i = 1; i < arguments.size(); ++i) {
    const FileArgument parsed =
        marks ? ParseFileArgument(arguments[i]) : FileArgument{arguments[i], false, false};
    if (parsed.extract) {
      expanded.push_back(arguments[i]);
      continue;
    }
    for (const std::string& name : ExpandedName(parsed.name)) {
      expanded.push_back((parsed.force_compression ? "+" : "") + name);
    }
  }
  return expanded;
}

// The target is classified before any name is read. An archive stored as
// one compressed stream can be read (extraction) but not updated; a target
// that does not exist becomes a new BIGF archive.
void CheckTarget(const std::vector<std::string>& arguments, Request& request) {
  request.target = TargetAsUsed(arguments[0]);
  if (IsReservedTargetName(request.target)) {
    StopWithError("Reserved Target Name", kExitRefusedName);
  }
  if (!PathExists(request.target)) return;
  request.target_kind = DetectFileKind(request.target, 0);
  const bool readable_stream =
      request.target_kind == fkCompressedArchive && AsksForExtraction(arguments);
  if (request.target_kind != fkBigArchive && request.target_kind != fkC0FBArchive &&
      request.target_kind != fkPackage && !readable_stream) {
    StopWithUsage("Not A Supported EA Target File", kExitUnsupportedTarget);
  }
}

void Run(std::vector<std::string> arguments, bool& plain_lines) {
  SetThreadCount(ThreadCountFromEnvironment());
  SetMemoryBudget(MemoryBudgetFromEnvironment());
  RunOptions options = TakeRunOptions(arguments);
  const Mode& mode = ModeOf(arguments);
  // An option the mode does not take, or a mode that takes names given
  // none: the usage, on the screen.
  const std::string untaken = UntakenOption(options, mode.options);
  const bool too_few = mode.names != Names::kNone && arguments.size() < 2;
  plain_lines = mode.plain_lines && !too_few && untaken.empty();
  if (!plain_lines) SetUpScreen();
  if (!untaken.empty()) StopWithUsage("Unknown Option " + ShowName(untaken), kExitTooFewParameters);
  if (mode.names != Names::kNone) EnterNamesFolder();
  if (too_few) StopWithUsage("Too Few Parameters", kExitTooFewParameters);
  // The modes' file arguments; the update's target and files stay as typed.
  if (!ShellExpandsWildcards() && !mode.word.empty() && mode.names != Names::kNone) {
    arguments = ExpandWildcards(arguments, mode.names != Names::kReported);
  }

  Request request;
  if (options.best) request.level = CompressionLevel::kBest;
  request.options = std::move(options);
  switch (mode.names) {
    case Names::kNone:
      break;
    case Names::kReported:
      if (const std::string& first = arguments[1]; !first.empty() && first.front() == '@') {
        ReadNamesFromListFile(first.substr(1), true, request.files);
        request.reported = request.files.Names();
      } else {
        request.reported.assign(arguments.begin() + 1, arguments.end());
      }
      break;
    case Names::kFiles:
      BuildFileList(arguments, false, request);
      break;
    case Names::kTargetFiles:
      CheckTarget(arguments, request);
      BuildFileList(arguments, true, request);
      if (request.extract) {
        ExtractFileList(request.target, request.target_kind, request.files);
        return;
      }
      break;
  }
  mode.run(request);
}

// An error goes to the status line, or, after plain lines, on a line of
// its own below them.
void Report(const ProgramStop& stop, bool plain_lines) {
  switch (stop.kind()) {
    case ProgramStop::Kind::kQuiet:
      break;
    case ProgramStop::Kind::kRuntimeError:
      console::WriteErrorLine(RuntimeErrorText(stop.status(), stop.site()));
      if (!stop.file().empty()) {
        console::WriteDiagnostic(FailedFileText(ShowName(stop.file()), stop.status()));
      }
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
  CatchStopSignals();
  UseUserLocale();
  // The user's mask can only be read by setting it for a moment: read here,
  // before any thread runs that could make a file meanwhile.
  NewFileModeBits();
  int status = kExitDone;
  bool plain_lines = false;
  // The one stop path: every stop, whether the run raised it or it was
  // asked for from outside, ends here, where the run's temporary files that
  // are still there are removed once everything has been closed.
  try {
    Run(arguments, plain_lines);
    CheckForStop();  // asked for since the last safe point
  } catch (const ProgramStop& stop) {
    EndStopChecks();
    Report(stop, plain_lines);
    status = stop.status();
  } catch (const std::bad_alloc&) {
    EndStopChecks();
    console::WriteErrorLine(RuntimeErrorText(kErrOutOfMemory, site::kOutOfMemory));
    status = kErrOutOfMemory;
  }
  EndStopChecks();
  RemoveTemporaryFiles();
  console::Finish();
  return status;
}

}  // namespace quorvel
