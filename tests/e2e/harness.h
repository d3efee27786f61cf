// End-to-end cases: the real program run in a scratch folder.
//
// Each case lays out files in a fresh folder, copies the program there, runs
// it with the arguments through a pipe, and compares the exit status, the
// output and the files afterwards. The same cases run against the native
// build and, through Wine, against the Windows build.
//
// The program is started with the scratch folder as its current folder, so
// a case holds whichever folder relative names are taken from: the folder
// the program is started in (Linux) or the one that holds it (Windows). A
// case that tells the two apart starts it in a folder below (Case::start_in).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace e2e {

struct FileSpec {
  std::string name;   // relative to the scratch folder, "/" between folders
  std::string bytes;  // exact content
};

struct Case {
  std::string title;
  std::vector<std::string> arguments;    // argument 1 on (the program name is added)
  std::vector<FileSpec> before;          // laid out before the run
  std::vector<std::string> folders;      // empty folders laid out before the run
  int status = 0;
  std::vector<FileSpec> after;           // must exist with exactly these bytes
  std::vector<std::string> absent;       // must not exist afterwards
  bool only_listed_files = false;        // afterwards no file but `after` (and the program) exists
  std::string output;                    // exact standard output
  bool check_output = true;
  bool unprivileged = false;             // run as an ordinary user (permission tests)
  std::vector<std::string> read_only;    // made read-only before the run
  std::vector<std::string> unreadable;   // made unreadable (mode 000) before the run
  std::string start_in;                  // folder the program is started in; empty: the scratch folder
  std::vector<std::string> environment;  // "NAME=VALUE" entries added for the run
  // The program's own lines on standard error ("quorvel: ..."), exactly and
  // in order; other lines there (Wine's) are not compared.
  std::vector<std::string> messages;
};

// The program's own lines of a standard error text: those that begin
// "quorvel: ", without their line end.
std::vector<std::string> OwnMessages(const std::string& errors);

// The system's message for a file that does not exist, as the program under
// test reports it.
std::string NotFoundMessage();

// The target's name as the program under test uses it: as typed on Linux;
// on Windows the first eight characters of its name part upper-cased (ASCII
// letters only, as the cases use).
std::string TargetAsUsed(const std::string& typed);

// The line that names the file a runtime error stopped at, for error
// `number` (2, 5, 32 or 100), in the words of the system under test.
std::string FailedFileLine(const std::string& name, int number);

// Runs one case and records failures with GoogleTest assertions.
void RunCase(const Case& c);

// A case whose files afterwards are exactly those before, and no others.
Case Unchanged(std::string title, std::vector<std::string> arguments, std::vector<FileSpec> files,
               int status, std::string output);

// The result of running the program once, for tests that need more than a
// table row (two runs at once, a run stopped part-way).
struct RunResult {
  int status = -1;     // the exit status; negative: the signal that killed it, or kTimedOut
  std::string output;  // standard output
  std::string errors;  // standard error (Wine's own complaints land here)
};

// RunResult::status of a run that was killed for not ending in time.
inline constexpr int kTimedOut = -1000;

// A way a run is stopped from outside, and the exit status it gives.
struct OutsideStop {
  const char* title;
  int signal_number;  // 0: the reader closes the pipe instead
  int status;
  bool under_wine;    // Wine turns SIGINT into Ctrl-C; it has no other of these
};

// Ctrl-C, SIGTERM and a reader that goes away.
std::span<const OutsideStop> OutsideStops();

// A helper program running in the background beside the program (started by
// Scratch::Start); killed when it is destroyed while still running.
class Background {
 public:
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Waits until its standard output holds `text`; false when it ended or the
  // time limit passed first.
  bool WaitForOutput(const std::string& text);
  // Waits for its end.
  RunResult Finish();
  // Sends it `signal_number` (under Wine, to the Wine process that runs it).
  void Signal(int signal_number);
  // Closes our end of its standard output, as a reader that has gone does.
  void CloseOutput();
  // Stops it as `stop` says: its signal, or the output closed.
  void Stop(const OutsideStop& stop);

 private:
  friend class Scratch;
  Background(int pid, int out, int err) : pid_(pid), out_(out), err_(err) {}
  int pid_;
  int out_;
  int err_;
  bool ended_ = false;
  RunResult result_;
};

// A scratch folder holding a copy of the program; removed on destruction.
// It is made in the system's temporary folder, or in `base` when given.
// The program is started in the scratch folder unless StartIn names another.
class Scratch {
 public:
  Scratch();
  explicit Scratch(const std::string& base);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& path() const { return path_; }
  void Write(const std::string& name, const std::string& bytes) const;  // folders made as needed
  void MakeFolder(const std::string& name) const;
  std::string Read(const std::string& name) const;  // empty when missing
  bool Exists(const std::string& name) const;
  std::vector<std::string> Files() const;  // every file below, relative, sorted; not the program
  // `environment` adds "NAME=VALUE" entries to the runner's own.
  RunResult Run(const std::vector<std::string>& arguments, bool unprivileged = false,
                const std::vector<std::string>& environment = {}) const;
  // A run whose standard output is the file `output` (such as /dev/full);
  // the result's output stays empty.
  RunResult RunWithOutputTo(const std::string& output, const std::vector<std::string>& arguments) const;
  // Later runs start in `folder`, relative to the scratch folder ("" for
  // the scratch folder itself), made when missing.
  void StartIn(const std::string& folder);
  // Copies the helper program `helper` (a build for the platform under test)
  // beside the program and starts it there with the arguments, in the
  // background.
  std::unique_ptr<Background> Start(const std::string& helper,
                                    const std::vector<std::string>& arguments) const;

 private:
  std::string path_;
  std::string start_folder_;  // absolute
};

// The folders a case that depends on the file system runs in: the system's
// temporary folder, and a RAM disk (/dev/shm) when there is one on a file
// system of its own, as the two sync and move files at different speeds.
std::vector<std::string> ScratchBases();

// Whether the cases run against the Windows build under Wine.
bool UnderWine();

// The program under test, absolute.
const std::string& ProgramPath();

// The test-only program that holds a file open for a moment, built for the
// platform under test (tests/helpers/hold_file); empty when not given.
const std::string& HolderPath();

// Reads the runner's options (--program=PATH, --wine, --timeout=SECONDS,
// --holder=PATH); false, after a message, when they are unusable.
bool Configure(int argc, char** argv);

}  // namespace e2e
