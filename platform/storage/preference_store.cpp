/*
 * Holds typed values in a map in memory and writes them as JSON to one file from a background
 * thread. Setters change only the map; a save takes a numbered ticket and wakes the writer, which
 * copies path and map under the lock, then formats and writes the copy without holding it. Opening
 * flushes queued saves, reads and parses the new file outside the lock, falls back to the backup
 * when the file is unusable, and swaps path and values in together. Three locks divide the work:
 * `mutex_` for path and values, `writerMutex_` for which writer exists, and the writer's own mutex
 * for its counters. The static functions at the end forward to one shared store.
 */
#include "platform/storage/preference_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/engine/log.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Parse accepts exactly this number, so raising it makes files already written unusable as a whole
// unless Parse also learns to read the old one.
constexpr int kFormatVersion = 1;

// Never destroyed: test folders are given and taken back from static objects too.
struct Unsynced {
  // Guards `folders`, which saves read on writer threads while another thread may be changing the
  // list.
  std::mutex mutex;
  // Kept in the form Normal() gives, since SkipsSync compares element by element; SkipSyncUnder
  // keeps each folder at most once.
  std::vector<fs::path> folders;
};
Unsynced& UnsyncedFolders() {
  static Unsynced* u = new Unsynced;
  return *u;
}

// Works on the text of the path only and resolves no symbolic links, so a folder and a file below
// it match only when both are spelled through the same route. "/tmp/x/../a/" becomes "/tmp/a".
// Callers must check `ec` before using the result.
fs::path Normal(const fs::path& p, std::error_code& ec) {
  fs::path n = fs::absolute(p, ec).lexically_normal();
  // "a/b/" ends in an empty element that no file below it has.
  if (!n.empty() && !n.has_filename()) n = n.parent_path();
  return n;
}

// Whether `target` lies under a folder given to SkipSyncUnder.
bool SkipsSync(const fs::path& target) {
  Unsynced& u = UnsyncedFolders();
  std::lock_guard<std::mutex> lock(u.mutex);
  // The usual case outside tests: no path work when no folder was given.
  if (u.folders.empty()) return false;
  std::error_code ec;
  const fs::path t = Normal(target, ec);
  // When in doubt the file is synced.
  if (ec) return false;
  // Whole path elements are compared, not characters: "/tmp/ab/f" does not lie under "/tmp/a",
  // though the text begins the same.
  for (const fs::path& folder : u.folders) {
    auto p = t.begin();
    bool under = true;
    for (auto f = folder.begin(); f != folder.end() && under; ++f, ++p)
      under = p != t.end() && *p == *f;
    if (under) return true;
  }
  return false;
}

// The same type as PreferenceStore::values_.
using StringPtr = std::shared_ptr<const std::string>;
using ValueMap = std::map<std::string, std::variant<int32_t, float, StringPtr>, std::less<>>;

// Takes the error number as an argument so that a caller can save errno before cleanup calls
// change it.
std::string ErrnoText(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// Reads the whole file. Returns nullopt with `missing` set when there is no file, and nullopt with
// `error` set when it exists but cannot be read.
std::optional<std::string> ReadWholeFile(const fs::path& path, bool& missing, std::string& error) {
  missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only ENOENT counts as missing. Open() treats that as a new, empty store, while another
    // error, such as a denied permission, makes it try the backup.
    if (errno == ENOENT) {
      missing = true;
    } else {
      error = ErrnoText(errno);
    }
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The text is taken before close(), which may change errno.
      error = ErrnoText(errno);
      ::close(fd);
      return std::nullopt;
    }
    // Zero means end of file. An empty file therefore yields an empty string, not nullopt, and
    // Parse later rejects it as invalid JSON.
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// write() may take only part of the data, so the loop drops what was accepted and goes on with the
// rest. Empty text succeeds without a call.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// `+=` appends to the file name itself, where `/=` would add a path element: "prefs.json" gives
// "prefs.json.bak" in the same folder.
fs::path BackupPath(const fs::path& target) {
  fs::path backup = target;
  backup += ".bak";
  return backup;
}

// Replaces `target` with `text` so that after a crash or power loss the file holds either the old
// or the new contents in full.
bool WriteDurably(const fs::path& target, std::string_view text, std::string& error) {
  fs::path dir = target.parent_path();
  // A bare file name has no parent; "." names the current folder so that it can be opened for the
  // sync at the end.
  if (dir.empty()) dir = ".";
  std::error_code ec;
  fs::create_directories(dir, ec);  // a failure shows up when the file is created
  const bool sync = !SkipsSync(target);

  // The temporary file sits beside the target because rename() replaces atomically only within one
  // file system.
  fs::path temp = target;
  temp += ".tmp";
  // O_TRUNC clears what an interrupted save may have left under this name. A newly created file is
  // readable and writable by its owner only.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create " + temp.string() + ": " + ErrnoText(errno);
    return false;
  }
  // Reads errno, so it must be called while errno still belongs to the failed step. It removes the
  // temporary file and leaves the target alone.
  auto fail = [&](const char* step) {
    error = std::string(step) + " " + temp.string() + ": " + ErrnoText(errno);
    ::unlink(temp.c_str());
    return false;
  };
  if (!WriteAll(fd, text)) {
    // close() may overwrite errno, so the write's error is carried across it for fail().
    int err = errno;
    ::close(fd);
    errno = err;
    return fail("cannot write");
  }
  // The data must reach the disk before the rename does; otherwise a power loss could leave the
  // target's name on a file with missing contents.
  if (sync && ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return fail("cannot sync");
  }
  if (::close(fd) != 0) return fail("cannot close");
  // The file about to be replaced becomes the last good copy. A link costs no copy, and the
  // rename puts it in place whole; without hard links the old copy simply stays.
  fs::path backup = BackupPath(target);
  // link() cannot replace an existing name, so the link is made under a temporary name and renamed
  // over the old backup. A leftover of that name is removed first, or link() would fail. On a
  // first save there is no target to link, and the save goes on without a backup.
  fs::path backupTemp = backup;
  backupTemp += ".tmp";
  ::unlink(backupTemp.c_str());
  if (::link(target.c_str(), backupTemp.c_str()) == 0 &&
      ::rename(backupTemp.c_str(), backup.c_str()) != 0) {
    ::unlink(backupTemp.c_str());
  }
  // The switch: until this succeeds, the target's name still refers to the old contents.
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail("cannot rename");

  if (!sync) return true;
  // The rename is durable only once the folder's entry is on disk.
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // From here on the target already has its new contents, so a false return means only that the
  // rename is not known to be durable.
  if (dirFd < 0) {
    error = "cannot open folder " + dir.string() + ": " + ErrnoText(errno);
    return false;
  }
  bool synced = ::fsync(dirFd) == 0;
  int err = errno;
  ::close(dirFd);
  if (!synced) {
    error = "cannot sync folder " + dir.string() + ": " + ErrnoText(err);
    return false;
  }
  return true;
}

// Only picks a free name and creates nothing. The stamp is in UTC to the second, so several files
// set aside within one second need the numbered suffix.
fs::path AsidePath(const fs::path& target) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // The stamp takes 16 characters and a terminator: 8 for the day, "T", 6 for the time and "Z".
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  fs::path base = target;
  base += ".corrupt-";
  base += stamp;
  fs::path candidate = base;
  std::error_code ec;
  // The name without a suffix counts as the first, so the next ones are "-2", "-3" and so on. If
  // exists() itself fails it returns false, which ends the loop.
  for (int n = 2; fs::exists(candidate, ec); ++n) {
    candidate = base;
    candidate += "-" + std::to_string(n);
  }
  return candidate;
}

// What Parse got from a usable file. Each reason in `dropped` is a verb phrase, because Open()
// places it after "which" in its warning; a new reason should read the same way.
struct Parsed {
  ValueMap values;
  std::vector<std::pair<std::string, std::string>> dropped;  // key, why
};

// Reads one entry; returns the reason when it cannot be used.
std::optional<std::string> ParseEntry(const json& entry,
                                      std::variant<int32_t, float, StringPtr>& out) {
  // `out` is assigned only when the entry is accepted, so a returned reason means it was not
  // touched.
  if (!entry.is_object()) return "is not an object";
  auto type = entry.find("t");
  auto v = entry.find("v");
  if (type == entry.end() || !type->is_string() || v == entry.end()) {
    return "lacks its type or value";
  }
  const std::string& t = type->get_ref<const std::string&>();
  if (t == "i") {
    // The JSON library keeps 3 and 3.0 apart, so 3.0 under type "i" is refused.
    if (!v->is_number_integer()) return "is not an integer";
    // Unsigned and signed numbers are checked separately. Read as int64_t, 18446744073709551615
    // would turn into -1 and pass the range test; as uint64_t it is compared with 2147483647 and
    // refused.
    bool inRange = v->is_number_unsigned()
                       ? v->get<uint64_t>() <= uint64_t{std::numeric_limits<int32_t>::max()}
                       : v->get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                             v->get<int64_t>() <= std::numeric_limits<int32_t>::max();
    if (!inRange) return "is out of 32-bit range";
    out = static_cast<int32_t>(v->get<int64_t>());
  } else if (t == "f") {
    if (v->is_number()) {
      double d = v->get<double>();
      // Checked before the cast, because converting a double outside float's range is undefined
      // behaviour. 1e39 is refused here, while a whole number such as 1 is accepted as 1.0.
      if (!std::isfinite(d) || std::fabs(d) > FLT_MAX) return "is out of float range";
      out = static_cast<float>(d);
    } else if (*v == "NaN") {
      // JSON has no literal for values that are not finite, so Serialize writes them as strings
      // and they are matched by exact spelling.
      out = std::numeric_limits<float>::quiet_NaN();
    } else if (*v == "Infinity") {
      out = std::numeric_limits<float>::infinity();
    } else if (*v == "-Infinity") {
      out = -std::numeric_limits<float>::infinity();
    } else {
      return "is not a float";
    }
  } else if (t == "s") {
    if (!v->is_string()) return "is not a string";
    out = std::make_shared<const std::string>(v->get<std::string>());
  } else {
    return "has an unknown type";
  }
  return std::nullopt;
}

// Nullopt with `why` set when the file as a whole cannot be used.
std::optional<Parsed> Parse(std::string_view text, std::string& why) {
  // With exceptions off, bad input gives a discarded value, which is tested next, instead of a
  // throw.
  json root = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) {
    why = "not valid JSON";
    return std::nullopt;
  }
  if (!root.is_object()) {
    why = "not a JSON object";
    return std::nullopt;
  }
  auto version = root.find("version");
  if (version == root.end() || !version->is_number_integer() ||
      version->get<int64_t>() != kFormatVersion) {
    why = "missing or unknown version";
    return std::nullopt;
  }
  auto values = root.find("values");
  if (values == root.end() || !values->is_object()) {
    why = "no values object";
    return std::nullopt;
  }
  Parsed result;
  for (auto& [key, entry] : values->items()) {
    std::variant<int32_t, float, StringPtr> value;
    // A bad entry costs only itself; the rest of the file still loads.
    if (auto bad = ParseEntry(entry, value)) {
      result.dropped.emplace_back(key, std::move(*bad));
    } else {
      result.values.emplace(key, std::move(value));
    }
  }
  return result;
}

// The inverse of ParseEntry: the type letters and special float strings must stay the same in
// both.
std::string Serialize(const ValueMap& values) {
  json out = json::object();
  for (const auto& [key, value] : values) {
    json entry;
    if (auto* i = std::get_if<int32_t>(&value)) {
      // The nested braces build an object, not an array, because each inner list is a pair that
      // starts with a string.
      entry = {{"t", "i"}, {"v", *i}};
    } else if (auto* f = std::get_if<float>(&value)) {
      json v;
      if (std::isnan(*f)) {
        v = "NaN";
      } else if (std::isinf(*f)) {
        v = *f > 0 ? "Infinity" : "-Infinity";
      } else {
        // Widening to double is exact, so the cast back on loading gives the same float. 0.1f is
        // written as 0.10000000149011612.
        v = static_cast<double>(*f);
      }
      entry = {{"t", "f"}, {"v", std::move(v)}};
    } else {
      entry = {{"t", "s"}, {"v", *std::get<StringPtr>(value)}};
    }
    out[key] = std::move(entry);
  }
  json root = {{"version", kFormatVersion}, {"values", std::move(out)}};
  // -1 gives compact output. The replace handler matters because dump() otherwise throws on
  // invalid UTF-8, and an uncaught exception on the writer thread would end the process.
  return root.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// The writer thread and its counters. Tickets count up from 1; `finished` and `succeeded` are
// the last tickets whose write ended, and ended well.
struct PreferenceStore::Writer {
  // The process that started the thread. A different getpid() reveals a copy inherited through
  // fork(), whose thread does not exist there.
  pid_t pid = ::getpid();
  std::mutex mutex;
  // Signalled for a new ticket or for `stop`; `done` is signalled after each write, whether it
  // succeeded or not.
  std::condition_variable wake;
  std::condition_variable done;
  // The counters keep succeeded <= finished <= started <= requested, and they change only under
  // `mutex`.
  uint64_t requested = 0;
  uint64_t started = 0;
  uint64_t finished = 0;
  uint64_t succeeded = 0;
  // Asks the thread to end, but only after it has written what is still queued.
  bool stop = false;
  std::thread thread;
};

PreferenceStore::PreferenceStore() = default;

PreferenceStore::PreferenceStore(std::filesystem::path path) {
  Open(std::move(path));
}

PreferenceStore::~PreferenceStore() {
  std::lock_guard<std::mutex> lock(writerMutex_);
  // The writer starts on first use, so there may be none to stop.
  if (!writer_) return;
  if (writer_->pid != ::getpid()) {
    // A forked child's copy: its thread never ran here, so it is neither stopped nor joined.
    (void)writer_.release();
    return;
  }
  {
    // Set under the writer's mutex so that the change cannot fall between the thread's test of its
    // condition and its going to sleep, which would lose the wake-up.
    std::lock_guard<std::mutex> w(writer_->mutex);
    writer_->stop = true;
  }
  writer_->wake.notify_one();
  // Waits for the last write. Joining with `writerMutex_` held cannot block the thread, as its
  // loop takes only the writer's mutex and `mutex_`; the store's members outlive it because they
  // are destroyed after this body.
  writer_->thread.join();
}

// Starts the writer on first use. `writerMutex_` is held only while finding or creating it, and
// callers then lock the writer's own mutex.
PreferenceStore::Writer& PreferenceStore::CurrentWriter() const {
  std::lock_guard<std::mutex> lock(writerMutex_);
  if (writer_ && writer_->pid == ::getpid()) return *writer_;
  // A forked child inherits the parent's writer without its thread, and its locks and condition
  // variables in whatever state the parent's threads left them: it gets a fresh one.
  if (writer_) (void)writer_.release();
  // The old writer was released, not deleted: destroying a std::thread that still counts as
  // joinable calls std::terminate.
  writer_ = std::make_unique<Writer>();
  Writer& writer = *writer_;
  writer.thread =
      std::thread([this, &writer] { const_cast<PreferenceStore*>(this)->WriterLoop(writer); });
  return writer;
}

void PreferenceStore::WriterLoop(Writer& writer) {
  std::unique_lock<std::mutex> lock(writer.mutex);
  for (;;) {
    writer.wake.wait(lock, [&] { return writer.stop || writer.requested > writer.started; });
    // `stop` alone does not end the loop. If a ticket is still waiting, one more write runs first
    // and the thread returns on the next pass.
    if (writer.requested == writer.started) return;  // stopped with nothing queued
    // Every save asked for so far is covered by the snapshot taken next.
    uint64_t ticket = writer.requested;
    // Set before unlocking, so a save requested during the write gets a higher ticket and triggers
    // another one. If tickets 4, 5 and 6 arrive while 3 is being written, the next write takes 6
    // and settles all three.
    writer.started = ticket;
    // Released during the disk work so that SaveAsync and StateOf do not wait for it.
    lock.unlock();
    bool ok = WriteSnapshot();
    lock.lock();
    writer.finished = ticket;
    // After a failure `finished` moves on and `succeeded` stays behind; that gap is how StateOf
    // and Wait recognise a failed ticket.
    if (ok) writer.succeeded = ticket;
    writer.done.notify_all();
  }
}

bool PreferenceStore::WriteSnapshot() {
  fs::path path;
  ValueMap snapshot;
  {
    // Strings are shared, so the copy is as cheap as the number of keys.
    std::lock_guard<std::mutex> lock(mutex_);
    // Path and values are copied under one lock, so an Open() on another thread cannot pair one
    // file's values with another file's path.
    path = path_;
    snapshot = values_;
  }
  if (path.empty()) {
    Debug::LogError(
        "PreferenceStore: no file is open (PlayerPrefs::Open was not called); nothing was saved");
    return false;
  }
  std::string error;
  // Formatting and writing run without `mutex_`, so getters and setters are not held up by the
  // disk.
  if (!WriteDurably(path, Serialize(snapshot), error)) {
    Debug::LogError("PreferenceStore: saving " + path.string() + " failed: " + error);
    return false;
  }
  return true;
}

void PreferenceStore::SkipSyncUnder(const fs::path& folder, bool skip) {
  std::error_code ec;
  const fs::path f = Normal(folder, ec);
  // A folder that cannot be made absolute is ignored, and files under it are synced as usual.
  if (ec || f.empty()) return;
  Unsynced& u = UnsyncedFolders();
  std::lock_guard<std::mutex> lock(u.mutex);
  // Removing first serves both cases: with `skip` false the folder is gone, and with true it is
  // added back exactly once.
  std::erase(u.folders, f);
  if (skip) u.folders.push_back(f);
}

uint64_t PreferenceStore::SaveAsync() {
  Writer& writer = CurrentWriter();
  uint64_t ticket;
  {
    std::lock_guard<std::mutex> lock(writer.mutex);
    // The first ticket is 1, so 0 is not handed out by the first save and counts as already saved.
    // The number is taken after the caller's own changes, so the snapshot for it includes them.
    ticket = ++writer.requested;
  }
  writer.wake.notify_one();
  return ticket;
}

PreferenceStore::SaveState PreferenceStore::StateOf(uint64_t ticket) const {
  Writer& writer = CurrentWriter();
  std::lock_guard<std::mutex> lock(writer.mutex);
  // Success is tested first because each write holds the whole store: if ticket 2 failed and 3
  // succeeded, `succeeded` is 3 and ticket 2 counts as saved too.
  if (writer.succeeded >= ticket) return SaveState::Saved;
  if (writer.finished >= ticket) return SaveState::Failed;
  return SaveState::Pending;
}

// The ticket must come from this process's writer. Counting restarts in a forked child, and
// waiting for a number not yet issued blocks until that many saves have ended.
bool PreferenceStore::Wait(uint64_t ticket) {
  Writer& writer = CurrentWriter();
  std::unique_lock<std::mutex> lock(writer.mutex);
  writer.done.wait(lock, [&] { return writer.finished >= ticket; });
  return writer.succeeded >= ticket;
}

bool PreferenceStore::Flush() {
  {
    // Nothing queued in this process: no writer to start.
    std::lock_guard<std::mutex> lock(writerMutex_);
    // Tested before CurrentWriter(), which would start a thread. The lock ends with this block
    // because CurrentWriter() takes the same mutex, which is not recursive.
    if (!writer_ || writer_->pid != ::getpid()) return true;
  }
  uint64_t last;
  {
    Writer& writer = CurrentWriter();
    std::lock_guard<std::mutex> lock(writer.mutex);
    // May be 0 when only StateOf() has created the writer; Wait(0) then returns true at once.
    last = writer.requested;
  }
  return Wait(last);
}

bool PreferenceStore::Save() {
  return Wait(SaveAsync());
}

bool PreferenceStore::Open(std::filesystem::path path) {
  // WriteSnapshot reads `path_` when it runs, so queued saves must finish before the path changes.
  // A failed flush does not stop the opening.
  Flush();
  ValueMap loaded;
  bool usable = true;
  bool missing = false;
  std::string error;
  // Besides returning text for the log, this fills `loaded` from the backup, so it must run before
  // the values are swapped in.
  auto backupNote = [&](const fs::path& target) -> std::string {
    // The last good copy, when the file itself cannot be used.
    fs::path backup = BackupPath(target);
    bool backupMissing = false;
    std::string backupError;
    std::optional<std::string> text = ReadWholeFile(backup, backupMissing, backupError);
    std::string why;
    std::optional<Parsed> parsed = text ? Parse(*text, why) : std::nullopt;
    // A missing, unreadable or unparsable backup ends the same way, with `loaded` left empty.
    if (!parsed) return "starting empty";
    loaded = std::move(parsed->values);
    return "loaded the last good copy " + backup.string();
  };
  std::optional<std::string> text = ReadWholeFile(path, missing, error);
  if (text) {
    std::string why;
    if (auto parsed = Parse(*text, why)) {
      loaded = std::move(parsed->values);
      if (!parsed->dropped.empty()) {
        // Keep the file as it was: a value this build cannot read may be one a later build wrote.
        fs::path aside = AsidePath(path);
        std::string copyError;
        // A copy, not a rename: the file stays at `path` because its other values were usable.
        std::string kept = WriteDurably(aside, *text, copyError)
                               ? "the file as it was is kept as " + aside.string()
                               : "the file could not be kept aside: " + copyError;
        for (const auto& [key, reason] : parsed->dropped) {
          Debug::LogWarning("PreferenceStore: dropped the value \"" + key + "\" of " +
                            path.string() + ", which " + reason + "; " + kept);
        }
      }
    } else {
      usable = false;
      fs::path aside = AsidePath(path);
      // Moving the bad file away also protects the backup: the next save finds no target to link,
      // so "<name>.bak" keeps the last good copy.
      if (::rename(path.c_str(), aside.c_str()) == 0) {
        std::string note = backupNote(path);
        Debug::LogWarning("PreferenceStore: " + path.string() + " is unreadable (" + why +
                          "); kept aside as " + aside.string() + ", " + note);
      } else {
        // Saved first, since reading the backup may change errno.
        int err = errno;
        std::string note = backupNote(path);
        Debug::LogError("PreferenceStore: " + path.string() + " is unreadable (" + why +
                        ") and could not be kept aside: " + ErrnoText(err) + "; " + note);
      }
    }
  } else if (!missing) {
    // The file exists but could not be read, so it stays where it is. A missing file skips this
    // branch: the store starts empty, the backup is not consulted and the result is true.
    usable = false;
    std::string note = backupNote(path);
    Debug::LogError("PreferenceStore: cannot read " + path.string() + ": " + error + "; " + note);
  }
  // Locked only for the swap. Until then getters see the old values, and values set during the
  // loading are replaced.
  std::lock_guard<std::mutex> lock(mutex_);
  path_ = std::move(path);
  values_ = std::move(loaded);
  // Stays false even when the backup supplied the values.
  return usable;
}

std::filesystem::path PreferenceStore::Path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

// T must be a stored type or std::string; nothing is converted, so asking for a float where an int
// is stored gives the default. The result is a copy made under the lock.
template <typename T>
T PreferenceStore::Get(std::string_view key, T defaultValue) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return defaultValue;
  // Strings are stored behind a shared pointer, so they need a second dereference to be copied
  // out.
  if constexpr (std::is_same_v<T, std::string>) {
    if (auto* v = std::get_if<StringPtr>(&it->second)) return **v;
  } else {
    if (auto* v = std::get_if<T>(&it->second)) return *v;
  }
  return defaultValue;
}

void PreferenceStore::Set(std::string_view key, Value value) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  if (it != values_.end()) {
    // Replaces the whole variant, so the type may change. A string gets a new pointer, and a
    // snapshot being written keeps the old text.
    it->second = std::move(value);
  } else {
    values_.emplace(std::string(key), std::move(value));
  }
}

bool PreferenceStore::HasKey(std::string_view key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_.find(key) != values_.end();
}

int32_t PreferenceStore::GetInt(std::string_view key, int32_t defaultValue) const {
  return Get<int32_t>(key, defaultValue);
}

float PreferenceStore::GetFloat(std::string_view key, float defaultValue) const {
  return Get<float>(key, defaultValue);
}

std::string PreferenceStore::GetString(std::string_view key, std::string_view defaultValue) const {
  return Get<std::string>(key, std::string(defaultValue));
}

void PreferenceStore::SetInt(std::string_view key, int32_t value) {
  Set(key, value);
}
void PreferenceStore::SetFloat(std::string_view key, float value) {
  Set(key, value);
}
bool PreferenceStore::SetString(std::string_view key, std::string_view value) {
  // Counted in bytes, with the limit itself allowed: 32 << 20 is 33554432. Only this setter
  // applies it; loading a file does not.
  if (value.size() > kMaxValueBytes) {
    Debug::LogError("PreferenceStore: the value for \"" + std::string(key) + "\" is " +
                    std::to_string(value.size()) + " bytes, above the limit of " +
                    std::to_string(kMaxValueBytes) + "; it was not stored");
    return false;
  }
  // The text is copied before Set() takes the lock, so a large string does not hold up other
  // threads.
  Set(key, std::make_shared<const std::string>(value));
  return true;
}

void PreferenceStore::DeleteKey(std::string_view key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  if (it != values_.end()) values_.erase(it);
}

// Clears memory only. The path stays, and the file changes with the next save.
void PreferenceStore::DeleteAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  values_.clear();
}

std::vector<std::string> PreferenceStore::Keys() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> keys;
  keys.reserve(values_.size());
  // The map's order makes the result sorted. It is a copy, so later changes to the store do not
  // show in it.
  for (const auto& entry : values_) keys.push_back(entry.first);
  return keys;
}

bool PlayerPrefs::Open(std::filesystem::path path) {
  return Store().Open(std::move(path));
}

PreferenceStore& PlayerPrefs::Store() {
  // Created on first use, thread-safe, and destroyed at exit, when its destructor writes queued
  // saves. A static object whose constructor calls Store() is destroyed earlier and can still save
  // from its destructor.
  static PreferenceStore store;
  return store;
}

bool PlayerPrefs::HasKey(std::string_view key) {
  return Store().HasKey(key);
}
int32_t PlayerPrefs::GetInt(std::string_view key, int32_t defaultValue) {
  return Store().GetInt(key, defaultValue);
}
float PlayerPrefs::GetFloat(std::string_view key, float defaultValue) {
  return Store().GetFloat(key, defaultValue);
}
std::string PlayerPrefs::GetString(std::string_view key, std::string_view defaultValue) {
  return Store().GetString(key, defaultValue);
}
void PlayerPrefs::SetInt(std::string_view key, int32_t value) {
  Store().SetInt(key, value);
}
void PlayerPrefs::SetFloat(std::string_view key, float value) {
  Store().SetFloat(key, value);
}
bool PlayerPrefs::SetString(std::string_view key, std::string_view value) {
  return Store().SetString(key, value);
}
void PlayerPrefs::DeleteKey(std::string_view key) {
  Store().DeleteKey(key);
}
void PlayerPrefs::DeleteAll() {
  Store().DeleteAll();
}
uint64_t PlayerPrefs::SaveAsync() {
  return Store().SaveAsync();
}
bool PlayerPrefs::Flush() {
  return Store().Flush();
}
bool PlayerPrefs::Save() {
  return Store().Save();
}

}  // namespace platform
