// The end-to-end runner: scratch folders, running the program, comparing.
//
// This is a host program (never cross-built), so it uses POSIX calls freely.
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/personality.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

// Runs the tested program on a laid-out scratch folder and reports through GoogleTest how its exit
// status, output, messages and files differ from what a case expects. Configure must succeed
// first, because the rest reads the process-wide options it fills. RunCase then makes a Scratch,
// lays out the files, runs the program and compares. A run forks a child that execs the command,
// natively or through Wine, while Supervise collects both pipes under a deadline. Start uses the
// same machinery but hands the live child to a Background, which owns its pid and read ends.
extern char** environ;

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The user the permission cases run as when the runner is root (root ignores
// permission bits, on Linux and under Wine alike).
constexpr const char* kUnprivilegedId = "65534";

// Filled once by Configure and only read afterwards. The deadline built from timeout_seconds
// applies to each supervised wait, not to a whole test.
struct Options {
  std::string program;  // absolute
  std::string holder;   // absolute; empty when not given
  bool wine = false;
  int timeout_seconds = 60;
};

// The object is built at the first call, so it can be reached from any static initialiser, but
// until Configure has run it holds just the defaults, with an empty program path.
Options& TheOptions() {
  static Options options;
  return options;
}

// The scratch copy of the program keeps this file name, and Files and OpenToEveryone recognise the
// copy by it.
std::string ProgramName() { return fs::path(TheOptions().program).filename().string(); }

bool RunningAsRoot() { return geteuid() == 0; }

// The strings as the null-ended array that exec takes; they must outlive it.
std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  // The pointers lead into the strings' own buffers, so changing or destroying a string leaves its
  // pointer dangling. The const_cast is there because exec's signature wants char*, although it
  // does not write through it.
  std::vector<char*> pointers;
  for (const std::string& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// ---- Wine prefixes ----------------------------------------------------------

// Wine places the Windows process's shared data at a fixed address early in
// its start; with the address space laid out at random, now and then
// something already lies there and Wine ends with exit status 1 before the
// program runs, saying so only on a debug channel. A fixed layout (as
// `setarch -R` gives) never meets that, so Wine runs without randomisation.
void FixAddressLayoutForWine() {
  // Call this in the child between fork and exec: the personality survives exec and the new layout
  // takes effect there, while the runner itself keeps its own.
  if (!TheOptions().wine) return;
  // The argument 0xffffffff asks for the current personality without changing it, so that the flag
  // can be added to the bits already set.
  const int current = personality(0xffffffff);
  if (current != -1) personality(static_cast<unsigned long>(current) | ADDR_NO_RANDOMIZE);
}

// Runs a command with no standard streams and waits for it; for preparing a
// Wine prefix. Returns the exit status, -1 when it could not run.
int RunQuietly(const std::vector<std::string>& command, const std::vector<std::string>& environment) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    FixAddressLayoutForWine();
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv = CStrings(command);
    std::vector<char*> envp = CStrings(environment);
    execvpe(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers the child inherited from the runner, which
    // would otherwise run or be flushed twice.
    _exit(127);
  }
  int status = 0;
  // A signal may interrupt the wait before the child has ended, so EINTR means waiting again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A variable that is set but empty counts as unset and gives the fallback.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = getenv(name);
  return value && *value ? std::string(value) : fallback;
}

// The prefix for runs as the runner's own user: WINEPREFIX as given, or one of
// our own under /tmp.
std::string OwnPrefix() {
  // Looked up once and then kept, so a later change of the variable within the runner has no
  // effect.
  static const std::string prefix =
      EnvOr("WINEPREFIX", "/tmp/quorvel-e2e-wine-" + std::to_string(geteuid()));
  return prefix;
}

// The prefix for unprivileged runs: it must belong to that user, so it cannot
// be the runner's own.
std::string UnprivilegedPrefix() {
  static const std::string prefix =
      EnvOr("QUORVEL_WINE_PREFIX_UNPRIVILEGED", std::string("/tmp/quorvel-e2e-wine-") + kUnprivilegedId);
  return prefix;
}

// ---- the child's environment and command ------------------------------------

// Only root has to switch users to meet permission bits; anyone else already
// is an ordinary user.
bool SwitchesUser(bool unprivileged) { return unprivileged && RunningAsRoot(); }

// PreparePrefix and ChildEnvironment both ask here, so the prefix that gets prepared is the one
// the child is told to use.
std::string PrefixFor(bool unprivileged) {
  return SwitchesUser(unprivileged) ? UnprivilegedPrefix() : OwnPrefix();
}

// Copies the runner's environment without the entries that are set anew below. Leaving the old
// ones in would give the child two entries of one name, and which of them counts would depend on
// how it looks them up.
std::vector<std::string> ChildEnvironment(bool unprivileged) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    // rfind with position 0 tests for a prefix. The '=' belongs to the test, so a variable whose
    // name merely begins the same way is kept.
    if (text.rfind("WINEPREFIX=", 0) == 0 || text.rfind("WINEDEBUG=", 0) == 0) continue;
    if (SwitchesUser(unprivileged) && text.rfind("HOME=", 0) == 0) continue;
    environment.push_back(text);
  }
  if (TheOptions().wine) {
    // Wine's own messages stay off unless QUORVEL_WINEDEBUG picks channels
    // (err+all shows why Wine itself failed to start a program).
    environment.push_back("WINEDEBUG=" + EnvOr("QUORVEL_WINEDEBUG", "-all"));
    environment.push_back("WINEPREFIX=" + PrefixFor(unprivileged));
  }
  // The ordinary user cannot use root's home.
  if (SwitchesUser(unprivileged)) environment.push_back("HOME=/tmp");
  return environment;
}

// setpriv execs what follows it, so the pid from fork stays that of the command. Clearing the
// groups matters because root's supplementary groups could still grant access that a permission
// case means to deny.
std::vector<std::string> UserPrefix(bool unprivileged) {
  if (!SwitchesUser(unprivileged)) return {};
  return {"setpriv", std::string("--reuid=") + kUnprivilegedId, std::string("--regid=") + kUnprivilegedId,
          "--clear-groups"};
}

// The parts nest from the outside in: first the user switch, then Wine, then the program. A full
// unprivileged Wine run as root reads "setpriv --reuid=65534 --regid=65534 --clear-groups wine
// FOLDER/PROGRAM ARGUMENTS".
std::vector<std::string> Command(const std::string& folder, const std::vector<std::string>& arguments,
                                 bool unprivileged, const std::string& program = ProgramName()) {
  std::vector<std::string> command = UserPrefix(unprivileged);
  if (TheOptions().wine) command.push_back("wine");
  command.push_back(folder + "/" + program);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

// A prefix is made once per run of the runner (the first start of Wine in a
// fresh prefix takes several seconds and its services may hold our pipes).
void PreparePrefix(bool unprivileged) {
  if (!TheOptions().wine) return;
  static std::set<std::string> prepared;
  const std::string prefix = PrefixFor(unprivileged);
  // insert reports false when the prefix is already in the set, so each prefix gets one attempt
  // per runner, whether or not that attempt worked.
  if (!prepared.insert(prefix).second) return;
  // Wine writes system.reg into a prefix it has set up, so its presence means an earlier runner or
  // the user already did this work.
  if (fs::exists(prefix + "/system.reg")) return;
  fs::create_directories(prefix);
  // The folder was just made by root, so it has to change hands before wineboot runs as the other
  // user and writes into it.
  if (SwitchesUser(unprivileged)) {
    const uid_t id = static_cast<uid_t>(std::stoi(kUnprivilegedId));
    if (chown(prefix.c_str(), id, id) != 0) perror("chown of the Wine prefix");
  }
  std::vector<std::string> command = UserPrefix(unprivileged);
  command.insert(command.end(), {"wine", "wineboot"});
  RunQuietly(command, ChildEnvironment(unprivileged));
}

// ---- running with a pipe and a deadline -------------------------------------

[[noreturn]] void ExecChild(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                            const std::string& start_folder, int out, int err) {
  // The child leads a process group of its own, so that kill(-pid) also reaches the processes it
  // starts and does not hit the runner.
  setpgid(0, 0);
  FixAddressLayoutForWine();
  const int null = open("/dev/null", O_RDONLY);
  dup2(null, 0);
  // dup2 makes copies without the close-on-exec flag, so descriptors 1 and 2 survive exec while
  // the original pipe ends close by themselves.
  dup2(out, 1);
  dup2(err, 2);
  if (chdir(start_folder.c_str()) != 0) _exit(126);
  std::vector<char*> argv = CStrings(command);
  std::vector<char*> envp = CStrings(environment);
  execvpe(argv[0], argv.data(), envp.data());
  // Reached only when exec failed. The close-on-exec descriptor is then still open, so the reason
  // lands in the captured error output and the status becomes 127.
  dprintf(err, "cannot start %s: %s\n", argv[0], strerror(errno));
  _exit(127);
}

// Moves what can be read now from `fd` into `sink`; false at its end.
bool Drain(int fd, std::string& sink) {
  char buffer[65536];
  // The descriptor must be non-blocking: the loop reads until nothing is left, and on a blocking
  // pipe the last read would hang and keep Supervise from seeing its deadline.
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      sink.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // EAGAIN means empty for now but still open, which gives true. A read of 0 bytes, or any other
    // error, gives false and the caller stops reading this descriptor.
    return got < 0 && errno == EAGAIN;
  }
}

// Owns both ends and closes whatever is still open when it goes out of scope. An end is -1 when
// pipe2 failed or the end has been closed.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int ends[2];
    // Close-on-exec keeps the child from holding stray copies of the ends. A stray write end would
    // hold back the end of file, and a stray read end would keep the pipe from counting as closed.
    if (pipe2(ends, O_CLOEXEC) == 0) {
      read_end = ends[0];
      write_end = ends[1];
      // Drain relies on this. The write end stays blocking, so the program sees an ordinary pipe.
      fcntl(read_end, F_SETFL, O_NONBLOCK);
    }
  }
  ~Pipe() {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
  }
  // The parent calls this after fork, since the read end cannot reach its end of file while the
  // parent itself holds a write end.
  void CloseWriteEnd() {
    close(write_end);
    write_end = -1;
  }
};

// Undoes the encoding made at the end of Supervise: 0 and above is an exit status, a negative
// number is a signal negated, so -9 reads as killed by signal 9.
std::string DescribeStatus(int status) {
  if (status >= 0) return "exit status " + std::to_string(status);
  if (status == kTimedOut) return "no end within the time limit (killed)";
  const int signal_number = -status;
  return "killed by signal " + std::to_string(signal_number) + " (" + strsignal(signal_number) + ")";
}

// Waits for the child while reading both pipes. The child's end is what
// counts, not the end of the pipes: under Wine, services started by the
// program may keep them open long after it has gone.
// `until`, when given, ends the wait early once it holds for the output so
// far; the child then goes on running and `result.status` stays -1.
RunResult Supervise(pid_t pid, int out, int err, RunResult result = {},
                    bool (*until)(const std::string& output, const std::string& text) = nullptr,
                    const std::string& text = {}) {
  // The clock starts anew at every call, so a Background gets the full limit for each
  // WaitForOutput and again for Finish. The steady clock is not moved by changes of the system
  // time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TheOptions().timeout_seconds);
  bool out_open = true;
  bool err_open = true;
  int wait_status = 0;
  for (;;) {
    pollfd watched[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    // The wait is cut to 20 ms because a child can end or overrun its deadline without any event
    // on the pipes, and both are checked only after poll returns.
    poll(watched, 2, 20);
    if (out_open) out_open = Drain(out, result.output);
    if (err_open) err_open = Drain(err, result.errors);
    // Checked before waitpid, so when the text is found the child has not been reaped, even if it
    // has already ended. A later call can still collect its status.
    if (until != nullptr && until(result.output, text)) return result;
    const pid_t ended = waitpid(pid, &wait_status, WNOHANG);
    if (ended == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // The first kill reaches the whole group. The second covers a child that has not yet got as
      // far as setpgid, when no group of that number exists.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      // This wait blocks, but SIGKILL cannot be caught, and without it the dead child would stay
      // behind as a zombie.
      waitpid(pid, &wait_status, 0);
      result.status = kTimedOut;
      return result;
    }
  }
  // Everything the program wrote is in the pipes now.
  if (out_open) Drain(out, result.output);
  if (err_open) Drain(err, result.errors);
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    // A signal is stored negated to keep it apart from exit statuses, which run from 0 to 255: an
    // abort by signal 6 gives -6.
    result.status = -WTERMSIG(wait_status);
  }
  return result;
}

// ---- file layout ------------------------------------------------------------

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream keeps its failed state from open or write, so one test covers both. The failure is
  // recorded and the case goes on.
  if (!stream) ADD_FAILURE() << "cannot lay out " << path;
}

// Folders an ordinary user may change, files it may read and write: the
// permission cases then differ from the others only in what they restrict.
void OpenToEveryone(const fs::path& root) {
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const bool folder = entry.is_directory() && !entry.is_symlink();
    // Both name and place must match: a case may lay out a file of the same name in a subfolder,
    // and that one gets the ordinary file mode.
    const bool program = entry.path().filename() == ProgramName() && entry.path().parent_path() == root;
    chmod(entry.path().c_str(), folder ? 0777 : program ? 0755 : 0666);
  }
}

void SetMode(const fs::path& path, mode_t mode) {
  if (chmod(path.c_str(), mode) != 0) ADD_FAILURE() << "cannot change the mode of " << path;
}

// ---- comparing --------------------------------------------------------------

bool IsText(const std::string& bytes) {
  // Bytes from 0x7F up and other control bytes make the content binary, so UTF-8 text with accents
  // is shown as hex. Empty content counts as text.
  return std::all_of(bytes.begin(), bytes.end(), [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 0x20 && u < 0x7F) || u == '\n' || u == '\r' || u == '\t';
  });
}

// Text lines shown with their line ends visible.
std::string ShowText(const std::string& bytes) {
  std::string shown = "    |";
  for (char c : bytes) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n\n    |";
    } else if (c == '\t') {
      shown += "\\t";
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string HexRow(const std::string& bytes, size_t from) {
  char cell[4];
  std::string row;
  for (size_t i = from; i < std::min(bytes.size(), from + 16); ++i) {
    // Two digits, a space and the ending null fill the four-byte cell exactly. The cast to
    // unsigned keeps a byte such as 0xFF from being widened to FFFFFFFF.
    snprintf(cell, sizeof cell, "%02X ", static_cast<unsigned char>(bytes[i]));
    row += cell;
  }
  return row;
}

std::string ShowHex(const std::string& bytes, size_t around) {
  // Starts two rows before the row that holds the offset, rounded down to a multiple of 16. For
  // offset 100 this is 68 / 16 * 16 = 64, and up to five rows follow, covering offsets 64 to 143.
  // Below 32 it starts at 0, as the unsigned subtraction would wrap.
  const size_t first_row = around >= 32 ? (around - 32) / 16 * 16 : 0;
  std::string shown;
  char label[32];
  for (size_t row = first_row; row < bytes.size() && row < first_row + 80; row += 16) {
    snprintf(label, sizeof label, "    %08zX  ", row);
    shown += label + HexRow(bytes, row) + "\n";
  }
  if (bytes.empty()) shown = "    (no bytes)\n";
  return shown;
}

// The comparison stops at the shorter length, so mismatch never reads past either string. If one
// is the start of the other, the result is that shorter length: "abc" and "abcd" give 3.
size_t FirstDifference(const std::string& a, const std::string& b) {
  return static_cast<size_t>(std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), b.size())),
                                           b.begin())
                                 .first -
                             a.begin());
}

std::string Difference(const std::string& expected, const std::string& actual) {
  std::ostringstream text;
  const size_t at = FirstDifference(expected, actual);
  text << "expected " << expected.size() << " bytes, got " << actual.size() << "; first difference at offset "
       << at << "\n";
  // Both sides must be text, since a single unprintable byte on one side could be the whole
  // difference and would not show as text.
  if (IsText(expected) && IsText(actual)) {
    text << "  expected:\n" << ShowText(expected) << "\n  got:\n" << ShowText(actual) << "\n";
  } else {
    text << "  expected:\n" << ShowHex(expected, at) << "  got:\n" << ShowHex(actual, at);
  }
  return text.str();
}

// The brackets make empty arguments and inner spaces visible: the two arguments "a b" and ""
// become "[a b] []".
std::string Joined(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += ' ';
    joined += '[';
    joined += part;
    joined += ']';
  }
  return joined;
}

}  // namespace

// ---- options ------------------------------------------------------------------

bool Configure(int argc, char** argv) {
  Options& options = TheOptions();
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--program=", 0) == 0) {
      // Made absolute against the runner's folder at this moment, so later uses do not depend on
      // the current folder. The 10 is the length of "--program=".
      options.program = fs::absolute(argument.substr(10)).string();
    } else if (argument == "--wine") {
      options.wine = true;
    } else if (argument.rfind("--holder=", 0) == 0) {
      options.holder = fs::absolute(argument.substr(9)).string();
    } else if (argument.rfind("--timeout=", 0) == 0) {
      options.timeout_seconds = std::stoi(argument.substr(10));
    } else {
      // Anything unknown is refused, so options meant for others, such as GoogleTest's own, must
      // be gone from argv before this is called.
      fprintf(stderr, "unknown option %s\n", argument.c_str());
      return false;
    }
  }
  // The program is required. The holder may be left out, but if given it must exist too.
  if (options.program.empty() || !fs::is_regular_file(options.program) ||
      (!options.holder.empty() && !fs::is_regular_file(options.holder))) {
    fprintf(stderr, "usage: %s --program=PATH [--wine] [--timeout=SECONDS] [--holder=PATH]\n", argv[0]);
    return false;
  }
  return true;
}

bool UnderWine() { return TheOptions().wine; }

const std::string& ProgramPath() { return TheOptions().program; }

const std::string& HolderPath() { return TheOptions().holder; }

// ---- Background -----------------------------------------------------------------

Background::~Background() {
  if (!ended_) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(out_);
  close(err_);
}

// Searches all output since the start, so text that came before this call also counts. Gives false
// when the program ends or the time limit passes first.
bool Background::WaitForOutput(const std::string& text) {
  if (ended_) return result_.output.find(text) != std::string::npos;
  const auto holds = [](const std::string& output, const std::string& wanted) {
    return output.find(wanted) != std::string::npos;
  };
  // The result so far goes in and comes back extended, so no output is lost between calls. The
  // lambda captures nothing, which is what lets it pass as a plain function pointer.
  result_ = Supervise(pid_, out_, err_, result_, holds, text);
  // A status of -1 means Supervise returned early with the child not yet reaped. Anything else
  // means it has been waited for.
  if (result_.status != -1) ended_ = true;
  return holds(result_.output, text);
}

// May be called again: later calls return the stored result without touching the pid.
RunResult Background::Finish() {
  if (!ended_) result_ = Supervise(pid_, out_, err_, result_);
  ended_ = true;
  return result_;
}

// Goes to the one process, not its group, unlike the kills used for cleaning up.
void Background::Signal(int signal_number) {
  if (!ended_) kill(pid_, signal_number);
}

// This is the only read end of the pipe, so the program's next write to standard output meets a
// closed pipe. With out_ at -1, poll skips the entry and the first Drain fails, so Supervise goes
// on with the error pipe alone.
void Background::CloseOutput() {
  close(out_);
  out_ = -1;
}

void Background::Stop(const OutsideStop& stop) {
  if (stop.signal_number != 0) {
    Signal(stop.signal_number);
  } else {
    CloseOutput();
  }
}

// The third column is 128 plus a signal number: 2 for SIGINT gives 130, 15 for SIGTERM gives 143,
// and 13 for SIGPIPE gives 141. A signal number of 0 makes Stop close the output instead. The
// array is static, so the returned span stays valid.
std::span<const OutsideStop> OutsideStops() {
  static constexpr OutsideStop kStops[] = {
      {"Ctrl-C", SIGINT, 130, true},
      {"SIGTERM", SIGTERM, 143, false},
      {"closed pipe", 0, 141, true},
  };
  return kStops;
}

// ---- Scratch ------------------------------------------------------------------

Scratch::Scratch() : Scratch(fs::temp_directory_path().string()) {}

Scratch::Scratch(const std::string& base) {
  std::string pattern = (fs::path(base) / "quorvel-e2e-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so pattern holds the real name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder");
  path_ = pattern;
  start_folder_ = path_;
  const fs::path copy = fs::path(path_) / ProgramName();
  fs::copy_file(TheOptions().program, copy);
  chmod(copy.c_str(), 0755);
  // mkdtemp makes the folder with mode 0700, which would shut out the unprivileged user.
  chmod(path_.c_str(), 0777);
}

Scratch::~Scratch() {
  // Restore access first: a case may have left folders unreadable.
  std::error_code ignored;
  chmod(path_.c_str(), 0777);
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // The chmod comes before the iterator moves on, and only then does it enter this folder, so
    // folders nested inside unreadable ones are reached as well. Files need no change, because
    // deleting depends on the folder's mode.
    if (it->is_directory(ignored)) chmod(it->path().c_str(), 0777);
  }
  fs::remove_all(path_, ignored);
}

// Adds /dev/shm only when it is a writable folder on another device than the temporary folder, so
// two bases always mean two different file systems.
std::vector<std::string> ScratchBases() {
  std::vector<std::string> bases = {fs::temp_directory_path().string()};
  struct stat temp{}, ram{};
  if (stat(bases[0].c_str(), &temp) == 0 && stat("/dev/shm", &ram) == 0 && S_ISDIR(ram.st_mode) &&
      access("/dev/shm", W_OK) == 0 && ram.st_dev != temp.st_dev) {
    bases.push_back("/dev/shm");
  }
  return bases;
}

void Scratch::Write(const std::string& name, const std::string& bytes) const {
  WriteFile(fs::path(path_) / name, bytes);
}

void Scratch::MakeFolder(const std::string& name) const { fs::create_directories(fs::path(path_) / name); }

// A file that is missing or cannot be opened reads as empty, so ask Exists first where the
// difference matters, as CheckFiles does.
std::string Scratch::Read(const std::string& name) const {
  std::ifstream stream(fs::path(path_) / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

bool Scratch::Exists(const std::string& name) const {
  std::error_code ignored;
  // symlink_status looks at the link itself, so a link whose target is gone still exists.
  return fs::exists(fs::symlink_status(fs::path(path_) / name, ignored));
}

// Gives sorted paths relative to the scratch folder, with forward slashes. Folders and the
// program's own copy are left out, but a helper copied in by Start is listed.
std::vector<std::string> Scratch::Files() const {
  std::vector<std::string> files;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored)) continue;
    const std::string name = fs::relative(it->path(), path_).generic_string();
    if (name != ProgramName()) files.push_back(name);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The status in the result stays at its default when fork fails.
RunResult Scratch::Run(const std::vector<std::string>& arguments, bool unprivileged,
                       const std::vector<std::string>& added) const {
  PreparePrefix(unprivileged);
  const std::vector<std::string> command = Command(path_, arguments, unprivileged);
  std::vector<std::string> environment = ChildEnvironment(unprivileged);
  // An added entry replaces the runner's own of that name.
  for (const std::string& entry : added) {
    // The name is kept with its '=', so "A=1" replaces "A=0" but leaves "AB=0" alone. Entries must
    // have the form NAME=value, since without '=' the name would be empty and match every
    // variable.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(environment, [&](const std::string& text) { return text.rfind(name, 0) == 0; });
    environment.push_back(entry);
  }
  Pipe out;
  Pipe err;
  const pid_t pid = fork();
  if (pid < 0) return RunResult{};
  if (pid == 0) ExecChild(command, environment, start_folder_, out.write_end, err.write_end);
  out.CloseWriteEnd();
  err.CloseWriteEnd();
  return Supervise(pid, out.read_end, err.read_end);
}

RunResult Scratch::RunWithOutputTo(const std::string& output,
                                   const std::vector<std::string>& arguments) const {
  PreparePrefix(false);
  // There is no O_CREAT, so the output must already exist, and a relative name is resolved against
  // the runner's folder, not the start folder.
  const int out = open(output.c_str(), O_WRONLY | O_CLOEXEC);
  if (out < 0) return RunResult{};
  Pipe err;
  const pid_t pid = fork();
  if (pid == 0) ExecChild(Command(path_, arguments, false), ChildEnvironment(false), start_folder_, out, err.write_end);
  close(out);
  err.CloseWriteEnd();
  if (pid < 0) return RunResult{};
  // Nothing to read on the output side: an empty pipe stands in for it.
  Pipe none;
  // With the write end closed, the first Drain meets the end of file and Supervise stops reading
  // this side.
  none.CloseWriteEnd();
  return Supervise(pid, none.read_end, err.read_end);
}

// Runs a copy of the helper from the scratch folder itself, whatever StartIn has set. Returns null
// when a pipe or the fork fails, so callers must check.
std::unique_ptr<Background> Scratch::Start(const std::string& helper,
                                           const std::vector<std::string>& arguments) const {
  PreparePrefix(false);
  const std::string name = fs::path(helper).filename().string();
  const fs::path copy = fs::path(path_) / name;
  fs::copy_file(helper, copy, fs::copy_options::overwrite_existing);
  chmod(copy.c_str(), 0755);
  const std::vector<std::string> command = Command(path_, arguments, false, name);
  const std::vector<std::string> environment = ChildEnvironment(false);
  // Plain descriptors rather than Pipe objects, because the read ends must outlive this function:
  // Background takes them over and closes them. Until then each failing path has to close them by
  // hand.
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return nullptr;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return nullptr;
  }
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  const pid_t pid = fork();
  if (pid == 0) ExecChild(command, environment, path_, out[1], err[1]);
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    return nullptr;
  }
  return std::unique_ptr<Background>(new Background(pid, out[0], err[0]));
}

// The folder is relative to the scratch folder and is created if needed. It applies to later calls
// of Run and RunWithOutputTo.
void Scratch::StartIn(const std::string& folder) {
  start_folder_ = (fs::path(path_) / folder).lexically_normal().string();
  fs::create_directories(start_folder_);
  chmod(start_folder_.c_str(), 0777);
}

// ---- RunCase ------------------------------------------------------------------

namespace {

// Restrictions must come last: earlier they could block the writing of files, and OpenToEveryone
// would undo them.
void LayOut(const Scratch& scratch, const Case& c) {
  for (const std::string& folder : c.folders) scratch.MakeFolder(folder);
  for (const FileSpec& file : c.before) scratch.Write(file.name, file.bytes);
  OpenToEveryone(scratch.path());
  for (const std::string& name : c.read_only) {
    const fs::path path = fs::path(scratch.path()) / name;
    // A folder at 0555 can be listed and entered, but nothing in it can be created, renamed or
    // removed. Its files keep their own modes.
    SetMode(path, fs::is_directory(path) ? 0555 : 0444);
  }
  // Done after read_only, so a name in both lists ends with no access at all.
  for (const std::string& name : c.unreadable) SetMode(fs::path(scratch.path()) / name, 0);
}

// Every mismatch is recorded without stopping, so one run shows all the wrong files.
void CheckFiles(const Scratch& scratch, const Case& c) {
  for (const FileSpec& file : c.after) {
    if (!scratch.Exists(file.name)) {
      ADD_FAILURE() << "missing afterwards: " << file.name;
      continue;
    }
    const std::string actual = scratch.Read(file.name);
    if (actual != file.bytes) ADD_FAILURE() << "content of " << file.name << ": " << Difference(file.bytes, actual);
  }
  for (const std::string& name : c.absent) {
    if (scratch.Exists(name)) ADD_FAILURE() << "exists afterwards but must not: " << name;
  }
  // From here on extra files count as failures. Extra folders do not, as Files leaves them out.
  if (!c.only_listed_files) return;
  std::set<std::string> listed;
  for (const FileSpec& file : c.after) listed.insert(file.name);
  for (const std::string& name : scratch.Files()) {
    if (!listed.count(name)) ADD_FAILURE() << "unexpected file afterwards: " << name;
  }
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

Case Unchanged(std::string title, std::vector<std::string> arguments, std::vector<FileSpec> files,
               int status, std::string output) {
  Case c;
  c.title = std::move(title);
  c.arguments = std::move(arguments);
  // Copied here and moved on the next line; the other way round, before would receive an emptied
  // vector.
  c.before = files;
  c.after = std::move(files);
  c.status = status;
  c.output = std::move(output);
  c.only_listed_files = true;
  return c;
}

void RunCase(const Case& c) {
  SCOPED_TRACE(c.title);
  Scratch scratch;
  // Comes before LayOut, so the start folder exists when modes are set and a case may restrict it
  // like any other.
  if (!c.start_in.empty()) scratch.StartIn(c.start_in);
  LayOut(scratch, c);
  const RunResult result = scratch.Run(c.arguments, c.unprivileged, c.environment);
  const std::string context = "arguments " + Joined(c.arguments) +
                              (result.errors.empty() ? "" : "\n  error output:\n" + ShowText(result.errors));
  if (result.status != c.status) {
    ADD_FAILURE() << "expected exit status " << c.status << ", got " << DescribeStatus(result.status) << "\n  "
                  << context << "\n  output:\n" << ShowText(result.output);
  }
  if (c.check_output && result.output != c.output) {
    ADD_FAILURE() << "output differs: " << Difference(c.output, result.output) << "  " << context;
  }
  // Only the program's own lines are compared, so messages from Wine or others on standard error
  // do not fail a case. They still appear in the context of a failure.
  const std::vector<std::string> messages = OwnMessages(result.errors);
  if (messages != c.messages) {
    ADD_FAILURE() << "messages on standard error differ:\n  expected:\n" << ShowText(Lines(c.messages))
                  << "  got:\n" << ShowText(Lines(messages)) << "  " << context;
  }
  CheckFiles(scratch, c);
}

// Keeps the lines that begin with "quorvel: ", without their line end, so "\r\n" and "\n" compare
// alike. A last line with no line end counts too.
std::vector<std::string> OwnMessages(const std::string& errors) {
  std::vector<std::string> own;
  size_t start = 0;
  while (start < errors.size()) {
    size_t end = errors.find('\n', start);
    if (end == std::string::npos) end = errors.size();
    std::string line = errors.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("quorvel: ", 0) == 0) own.push_back(std::move(line));
    start = end + 1;
  }
  return own;
}

std::string NotFoundMessage() {
  return UnderWine() ? "File not found." : "No such file or directory";
}

// Under Wine the first eight characters of the last path part are put in upper case, a to z only:
// "dir/verylongname" becomes "dir/VERYLONGname". A path without a separator is treated as all
// name.
std::string TargetAsUsed(const std::string& typed) {
  if (!UnderWine()) return typed;
  std::string used = typed;
  const size_t name = used.find_last_of("\\/:") == std::string::npos ? 0 : used.find_last_of("\\/:") + 1;
  for (size_t i = name; i < used.size() && i < name + 8; ++i) {
    if (used[i] >= 'a' && used[i] <= 'z') used[i] = static_cast<char>(used[i] - 'a' + 'A');
  }
  return used;
}

// Builds the line in the form OwnMessages returns, so it can be compared directly. For "a.txt" and
// 5 it gives "quorvel: a.txt: Permission denied" natively and "quorvel: a.txt: Access denied."
// under Wine.
std::string FailedFileLine(const std::string& name, int number) {
  std::string words;
  switch (number) {
    case 2:
      words = NotFoundMessage();
      break;
    case 5:
      words = UnderWine() ? "Access denied." : "Permission denied";
      break;
    case 32:
      words = UnderWine() ? "Sharing violation." : "Device or resource busy";
      break;
    case 100:
      words = "unexpected end of file";
      break;
    default:
      // An unlisted number still gives a line, and that line names the number, so the failed
      // comparison shows which case to add here.
      words = "(no words known for error " + std::to_string(number) + ")";
  }
  return "quorvel: " + name + ": " + words;
}

}  // namespace e2e
