/*
 * Keeps a set of events in memory and mirrors it to an append-only text file, so that they outlive
 * the process. Add, AddMade and Remove change the live set at once under the mutex and queue
 * lines; a writer thread takes the queue, writes it without the lock, runs the callbacks and then
 * advances the finished ticket that Flush waits for. Load replays the file, joins the events held
 * under the preference key and trims to the capacity. When too many lines are dead, the writer
 * replaces the file with one line per live event.
 */
#include "sdk/analytics/event_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/storage/preference_store.h"
#include "sdk/core/log.h"
#include "sdk/core/prefs_storage.h"

namespace rix {

namespace {

constexpr const char* kTag = "EventJournal";

// The start value and the multiplier are part of the file format: with others, every stored line
// would fail its check.
uint64_t Fnv1a(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Zero padded to 16 digits, so the fields after it sit at fixed columns; the 17th byte is the
// terminator.
std::string Hex16(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// An id goes on a line between spaces: no blanks or control characters in it.
bool UsableId(std::string_view id) {
  if (id.empty()) return false;
  // A blank would cut the id short in ParseLine and a line break would split the record. The
  // unsigned type keeps UTF-8 bytes from 0x80 upward positive, so they pass.
  for (unsigned char c : id)
    if (c <= ' ' || c == 0x7f) return false;
  return true;
}

// Layout: op, blank, 16 hex digits of the hash of `rest`, blank, `rest`, line break. That is 20
// characters besides `rest`. `rest` must hold no line break, since the readers split there.
std::string Line(char op, std::string_view rest) {
  std::string line;
  line.reserve(rest.size() + 20);
  line += op;
  line += ' ';
  line += Hex16(Fnv1a(rest));
  line += ' ';
  line += rest;
  line += '\n';
  return line;
}

// The id goes first because it has no blanks: the first blank ends it, and the element may contain
// more.
std::string AddLine(const StoredEvent& e) {
  std::string rest = e.id;
  rest += ' ';
  rest += e.element;
  return Line('A', rest);
}

struct ParsedLine {
  char op = 0;
  std::string id;
  std::string element;
};

// False when the line fails its check.
bool ParseLine(std::string_view line, ParsedLine& out) {
  // The header takes 19 characters (0 op, 1 blank, 2 to 17 hash, 18 blank), so 20 is the shortest
  // line with a non-empty rest. On false, `out` may be partly overwritten and must not be used.
  if (line.size() < 20 || (line[0] != 'A' && line[0] != 'D') || line[1] != ' ' || line[18] != ' ')
    return false;
  const std::string_view rest = line.substr(19);
  if (Hex16(Fnv1a(rest)) != line.substr(2, 16)) return false;
  out.op = line[0];
  const size_t space = rest.find(' ');
  if (out.op == 'D') {
    if (space != std::string_view::npos) return false;
    out.id = std::string(rest);
    out.element.clear();
  } else {
    if (space == std::string_view::npos || space == 0) return false;
    out.id = std::string(rest.substr(0, space));
    out.element = std::string(rest.substr(space + 1));
  }
  return UsableId(out.id);
}

// write may take fewer bytes than offered, so the loop goes on with the remainder and retries
// after a signal. On false, part of the text may already be in the file.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Syncing a file does not make its directory entry durable; a new or renamed file needs its folder
// synced too. A bare file name means the current folder.
bool SyncFolder(const std::filesystem::path& file) {
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// The mutex guards the state shared between callers and the writer. `fd` is used by the writer
// alone until the destructor has joined it.
struct EventJournal::Impl {
  explicit Impl(Options options) : o(std::move(options)) {}

  Options o;
  mutable std::mutex mutex;
  std::condition_variable wake;  // the writer
  std::condition_variable done;  // Flush
  std::list<StoredEvent> live;   // oldest first
  // List iterators survive insertions and the removal of other nodes, so the index can keep them.
  std::unordered_map<std::string, std::list<StoredEvent>::iterator> index;
  // Lines not yet written, in order: ready text, or the ids of an AddMade batch whose lines the
  // writer makes.
  struct Segment {
    std::string text;
    std::vector<std::string> ids;
    std::vector<size_t> indexes;  // each id's index for `make`
    MakeElement make;
  };
  std::vector<Segment> queued;
  // Set by added events, not by removals: a lost D line only brings an event back at the next
  // load, while a lost A line loses the event.
  bool queuedSync = false;
  std::vector<Written> callbacks;
  uint64_t queuedTicket = 0;  // one per Add or Remove
  // The last ticket whose pass is over, whether or not its write worked.
  uint64_t finishedTicket = 0;
  // Forces a rewrite even when WorthCompacting says no; stays set until a rewrite is started.
  bool compact = false;
  bool lastOk = true;
  size_t fileLines = 0;  // in the file, counting what is queued
  bool stop = false;
  int64_t dropped = 0;
  int64_t writes = 0;
  int fd = -1;
  bool loaded = false;
  std::thread thread;

  // ---- Under the lock

  void Insert(StoredEvent e) {
    // The id must not be in the index yet: emplace would keep the old entry while the list gained
    // a second node.
    auto it = live.insert(live.end(), std::move(e));
    index.emplace(it->id, it);
  }

  bool Erase(const std::string& id) {
    auto it = index.find(id);
    if (it == index.end()) return false;
    live.erase(it->second);
    index.erase(it);
    return true;
  }

  void Queue(const std::string& line, bool sync) {
    // Text never joins a made batch, so file order follows call order: Add, AddMade, Remove queue
    // three segments, and the D lines land after the A lines they cancel.
    if (queued.empty() || queued.back().make) queued.emplace_back();
    queued.back().text += line;
    queuedSync |= sync;
    ++fileLines;
  }

  bool MadeLinesQueued() const {
    for (const Segment& s : queued)
      if (s.make) return true;
    return false;
  }

  // ---- The writer thread, without the lock

  // The segments' lines in order; the elements made go into `made` to fill the live set.
  static std::string Materialize(std::vector<Segment>& segments, std::vector<StoredEvent>& made) {
    std::string text;
    for (Segment& s : segments) {
      if (!s.make) {
        if (text.empty())
          text = std::move(s.text);
        else
          text += s.text;
        continue;
      }
      for (size_t k = 0; k < s.ids.size(); ++k) {
        StoredEvent e{std::move(s.ids[k]), {}};
        try {
          // The index is the id's place in the caller's list, not `k`, as AddMade may have skipped
          // some ids.
          e.element = s.make(s.indexes[k]);
        } catch (const std::exception& ex) {
          Log::Error("Cannot store event " + e.id + ": " + ex.what(), kTag);
          made.push_back(std::move(e));  // an empty element: it leaves the live set
          continue;
        }
        text += AddLine(e);
        made.push_back(std::move(e));
      }
    }
    return text;
  }

  // Oldest first out, down to the capacity.
  std::vector<std::string> Trim() {
    std::vector<std::string> out;
    // A capacity of 0 means no limit. With capacity 2, adding three events to an empty journal
    // drops the first of those three.
    while (o.capacity > 0 && live.size() > o.capacity) {
      // A copy, because Erase destroys the node while the id is still needed for the D line.
      std::string id = live.front().id;
      Erase(id);
      Queue(Line('D', id), false);
      out.push_back(std::move(id));
    }
    dropped += static_cast<int64_t>(out.size());
    return out;
  }

  // Rewriting pays once dead lines outnumber the live ones by a margin.
  bool WorthCompacting() const { return fileLines > 1024 && fileLines > 2 * live.size(); }

  // ---- The writer thread

  bool OpenForAppend() {
    if (fd >= 0) return true;
    // Must be asked before open, which creates the file; only a new file needs its folder synced.
    const bool existed = std::filesystem::exists(o.file);
    fd = ::open(o.file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (!existed) SyncFolder(o.file);
    return true;
  }

  bool Append(const std::string& text, bool sync) {
    // Without a file the journal lives in memory only and every write counts as done.
    if (o.file.empty()) return true;
    if (!OpenForAppend()) return false;
    if (!WriteAll(fd, text)) return false;
    return !sync || ::fdatasync(fd) == 0;
  }

  // Writes and syncs a side file, then renames it over the journal, so a crash leaves either the
  // old content or the complete new one.
  bool Rewrite(const std::string& text) {
    if (o.file.empty()) return true;
    std::filesystem::path tmp = o.file;
    tmp += ".tmp";
    const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return false;
    bool ok = WriteAll(out, text) && ::fdatasync(out) == 0;
    ::close(out);
    if (ok) ok = ::rename(tmp.c_str(), o.file.c_str()) == 0;
    if (!ok) {
      ::unlink(tmp.c_str());
      return false;
    }
    SyncFolder(o.file);
    // The old descriptor still points at the replaced file; appends through it would be lost.
    if (fd >= 0) ::close(fd);
    fd = -1;
    return OpenForAppend();
  }

  void Run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stop || queuedTicket != finishedTicket || compact; });
      // Stopping waits until no ticket or compaction is open, so the destructor drains the queue
      // first.
      if (queuedTicket == finishedTicket && !compact) {
        if (stop) break;
        continue;
      }
      // Taken under the same lock as the queue: changes made during this pass get a higher ticket
      // and cause another pass.
      const uint64_t ticket = queuedTicket;
      std::vector<Written> ran = std::move(callbacks);
      callbacks.clear();
      std::vector<Segment> segments = std::move(queued);
      queued.clear();
      bool sync = queuedSync;
      queuedSync = false;
      std::string text;
      if (!segments.empty()) {
        std::vector<StoredEvent> made;
        lock.unlock();
        text = Materialize(segments, made);
        lock.lock();
        for (StoredEvent& e : made) {
          auto it = index.find(e.id);
          if (it == index.end()) continue;  // gone meanwhile: its D line follows in the queue
          if (e.element.empty()) {
            Erase(e.id);
            // AddMade counted a line for this event, but none was made.
            --fileLines;
          } else {
            it->second->element = std::move(e.element);
          }
        }
      }
      bool ok;
      // Compacting needs every live element; those of batches queued meanwhile are not made yet.
      if ((compact || WorthCompacting()) && !MadeLinesQueued()) {
        // The live set already holds every queued change.
        text.clear();
        for (const StoredEvent& e : live) text += AddLine(e);
        // Lines queued while elements were being made are already reflected in `live`; appending
        // them later would repeat them. Their callbacks and tickets stay for the next pass.
        queued.clear();
        queuedSync = false;
        compact = false;
        // Set before unlocking, so lines queued during the rewrite are counted on top.
        fileLines = live.size();
        lock.unlock();
        ok = Rewrite(text);
        lock.lock();
      } else {
        lock.unlock();
        ok = Append(text, sync);
        lock.lock();
      }
      // Logs only the change from working to failing, not each failed pass.
      if (!ok && lastOk)
        Log::Error("Cannot write the offline buffer " + o.file.string() + ": " +
                       std::strerror(errno) + "; events are sent but may not survive a restart",
                   kTag);
      lastOk = ok;
      if (!o.file.empty()) ++writes;
      // Callbacks run without the lock, so they may call Add or Remove, and they run after a
      // failed write too. They must not call Flush: it would wait on this very thread, which
      // advances the ticket only after them.
      lock.unlock();
      for (auto& written : ran) {
        try {
          if (written) written();
        } catch (const std::exception& e) {
          Log::Exception(e, kTag);
        }
      }
      lock.lock();
      finishedTicket = ticket;
      done.notify_all();
    }
  }

  // ---- Load

  // The number of lines that failed their check (a torn last line counts too).
  size_t ReadJournal() {
    size_t bad = 0;
    std::ifstream in(o.file, std::ios::binary);
    if (!in) return 0;
    std::ostringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    size_t lines = 0;
    size_t at = 0;
    ParsedLine p;
    while (at < all.size()) {
      size_t end = all.find('\n', at);
      if (end == std::string::npos) {
        ++bad;  // cut short: the write never finished
        break;
      }
      ++lines;
      if (!ParseLine(std::string_view(all).substr(at, end - at), p)) {
        ++bad;
      } else if (p.op == 'A') {
        // The first A line of an id wins, and a D line for an unknown id does nothing. For example
        // A 1, A 2, D 1 leaves event 2 from three lines, and since 3 > 1 a compaction is
        // requested.
        if (!index.count(p.id)) Insert(StoredEvent{p.id, std::move(p.element)});
      } else {
        Erase(p.id);
      }
      at = end + 1;
    }
    fileLines = lines;
    if (bad)
      Log::Warn("Skipped " + std::to_string(bad) + " unreadable lines of " + o.file.string(), kTag);
    // Dead or torn lines go at once: an append after a torn line would join it.
    if (bad || lines > live.size()) compact = true;
    return bad;
  }

  // An earlier version's buffer under the key: its elements join the journal.
  void TakeLegacy(std::unique_lock<std::mutex>& lock) {
    PrefsStorage& prefs = PrefsStorage::Instance();
    if (o.key.empty() || !prefs.HasKey(o.key)) return;
    nlohmann::ordered_json array;
    try {
      array = nlohmann::ordered_json::parse(prefs.GetString(o.key));
    } catch (const std::exception& e) {
      Log::Warn(std::string("Ignoring unreadable offline buffer: ") + e.what(), kTag);
      return;
    }
    if (!array.is_array()) {
      Log::Warn("Ignoring offline buffer that is not a JSON array", kTag);
      return;
    }
    size_t taken = 0, skipped = 0;
    for (const auto& element : array) {
      if (!element.is_object()) {  // both formats store objects; anything else is not dumped
        ++skipped;
        continue;
      }
      // Dumped without indentation, so the element stays on one line as the journal needs; invalid
      // UTF-8 is replaced instead of throwing.
      std::string text =
          element.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      std::string id;
      try {
        // With no `idOf`, or one that throws, the id stays empty and the element is skipped below.
        id = o.idOf ? o.idOf(text) : std::string();
      } catch (const std::exception&) {
      }
      if (!UsableId(id)) {
        ++skipped;
        continue;
      }
      // Already in the journal, for instance when an earlier run wrote the events but ended before
      // deleting the key.
      if (index.count(id)) continue;
      StoredEvent e{std::move(id), std::move(text)};
      Queue(AddLine(e), true);
      Insert(std::move(e));
      ++taken;
    }
    if (skipped)
      Log::Warn("Skipped " + std::to_string(skipped) + " unreadable events of the offline buffer",
                kTag);
    if (o.file.empty()) return;  // nothing else would hold them
    // The key may go only after the events are in the file, so this waits for the writer; the wait
    // releases the lock.
    const uint64_t ticket = ++queuedTicket;
    wake.notify_all();
    done.wait(lock, [&] { return finishedTicket >= ticket; });
    if (!lastOk) return;  // the key keeps them
    lock.unlock();
    prefs.Delete(o.key);
    lock.lock();
    Log::Info("Moved " + std::to_string(taken) + " events of " + o.key + " into " +
                  o.file.filename().string(),
              kTag);
  }
};

EventJournal::EventJournal(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  // The raw pointer stays valid because the destructor joins the thread before `impl_` is
  // destroyed.
  impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
}

EventJournal::~EventJournal() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stop = true;
  }
  impl_->wake.notify_all();
  impl_->thread.join();
  if (impl_->fd >= 0) ::close(impl_->fd);
}

std::filesystem::path EventJournal::FileFor(const std::filesystem::path& prefsFile,
                                            const std::string& key) {
  // For example, key "events" beside "/data/prefs.xml" gives "/data/events.journal".
  return prefsFile.parent_path() / (key + ".journal");
}

std::unique_ptr<EventJournal> EventJournal::ForKey(
    const std::string& key, std::function<std::string(const std::string&)> idOf, size_t capacity) {
  Options o;
  o.key = key;
  const std::filesystem::path prefs = platform::PlayerPrefs::Store().Path();
  // With no preference path the file stays empty and the journal is memory only.
  if (!prefs.empty()) o.file = FileFor(prefs, key);
  o.capacity = capacity;
  o.idOf = std::move(idOf);
  return std::make_unique<EventJournal>(std::move(o));
}

std::vector<StoredEvent> EventJournal::ReadFile(const std::filesystem::path& file,
                                                size_t* badLines) {
  Options o;
  o.file = file;
  // A bare Impl has no writer thread, so a compaction requested by the replay is not carried out
  // and the file stays unchanged.
  Impl scratch(o);
  const size_t bad = scratch.ReadJournal();
  if (badLines) *badLines = bad;
  return {scratch.live.begin(), scratch.live.end()};
}

std::vector<StoredEvent> EventJournal::Load() {
  Impl& m = *impl_;
  std::unique_lock lock(m.mutex);
  if (m.loaded) return {m.live.begin(), m.live.end()};
  // Set before reading, because TakeLegacy releases the lock while it waits and a second Load must
  // not replay again.
  m.loaded = true;
  if (!m.o.file.empty()) m.ReadJournal();
  m.TakeLegacy(lock);
  const std::vector<std::string> trimmed = m.Trim();
  if (!trimmed.empty())
    Log::Warn(
        "Offline buffer full: dropped the " + std::to_string(trimmed.size()) + " oldest events",
        kTag);
  // Sends the D lines of trimmed events or the requested compaction to the writer without waiting
  // for it.
  if (m.compact || !m.queued.empty()) {
    ++m.queuedTicket;
    m.wake.notify_all();
  }
  return {m.live.begin(), m.live.end()};
}

// Returns the ids dropped for capacity, which may include ones just added. Unusable and already
// present ids are skipped; the ticket rises even if nothing was added, so `written` still runs.
std::vector<std::string> EventJournal::Add(std::vector<StoredEvent> events, Written written) {
  Impl& m = *impl_;
  std::vector<std::string> trimmed;
  {
    std::lock_guard lock(m.mutex);
    for (StoredEvent& e : events) {
      if (!UsableId(e.id) || m.index.count(e.id)) continue;
      m.Queue(AddLine(e), true);
      m.Insert(std::move(e));
    }
    trimmed = m.Trim();
    m.callbacks.push_back(std::move(written));
    ++m.queuedTicket;
  }
  m.wake.notify_all();
  // Logged after the lock is released: Dropped() takes the same mutex, which is not recursive.
  if (!trimmed.empty())
    Log::Warn("Offline buffer full: dropped the " + std::to_string(trimmed.size()) +
                  " oldest events (" + std::to_string(Dropped()) + " in all)",
              kTag);
  return trimmed;
}

// Makes every element at once on the calling thread, so an exception from `make` reaches the
// caller before anything is added.
std::vector<std::string> OfflineEventStore::AddMade(std::vector<std::string> ids, MakeElement make,
                                                    Written written) {
  std::vector<StoredEvent> events;
  events.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) events.push_back({std::move(ids[i]), make(i)});
  return Add(std::move(events), std::move(written));
}

// Inserts the ids with empty elements and leaves `make` to the writer thread, so whatever `make`
// captures must stay valid until then. A failing `make` is logged there and its event leaves the
// live set.
std::vector<std::string> EventJournal::AddMade(std::vector<std::string> ids, MakeElement make,
                                               Written written) {
  Impl& m = *impl_;
  std::vector<std::string> trimmed;
  {
    std::lock_guard lock(m.mutex);
    Impl::Segment segment;
    segment.make = std::move(make);
    for (size_t i = 0; i < ids.size(); ++i) {
      if (!UsableId(ids[i]) || m.index.count(ids[i])) continue;
      m.Insert(StoredEvent{ids[i], {}});
      // For ids a, b, b, c the second b is skipped and the indexes are 0, 1, 3.
      segment.indexes.push_back(i);
      segment.ids.push_back(std::move(ids[i]));
    }
    if (!segment.ids.empty()) {
      m.fileLines += segment.ids.size();
      m.queuedSync = true;
      m.queued.push_back(std::move(segment));
    }
    trimmed = m.Trim();
    m.callbacks.push_back(std::move(written));
    ++m.queuedTicket;
  }
  m.wake.notify_all();
  if (!trimmed.empty())
    Log::Warn("Offline buffer full: dropped the " + std::to_string(trimmed.size()) +
                  " oldest events (" + std::to_string(Dropped()) + " in all)",
              kTag);
  return trimmed;
}

void EventJournal::Remove(const std::vector<std::string>& ids) {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.mutex);
    bool any = false;
    for (const std::string& id : ids) {
      if (!m.Erase(id)) continue;
      m.Queue(Line('D', id), false);
      any = true;
    }
    // Nothing was live, so there is nothing to write and no reason to wake the writer.
    if (!any) return;
    ++m.queuedTicket;
  }
  m.wake.notify_all();
}

bool EventJournal::Flush() {
  Impl& m = *impl_;
  std::unique_lock lock(m.mutex);
  // Waits only for changes queued before this call. The result is that of the latest pass, which
  // may include later ones.
  const uint64_t ticket = m.queuedTicket;
  m.done.wait(lock, [&] { return m.finishedTicket >= ticket; });
  return m.lastOk;
}

size_t EventJournal::Size() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->live.size();
}

// Events from AddMade appear with an empty element until the writer has made it.
std::vector<StoredEvent> EventJournal::Stored() const {
  std::lock_guard lock(impl_->mutex);
  return {impl_->live.begin(), impl_->live.end()};
}

int64_t EventJournal::Dropped() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->dropped;
}

int64_t EventJournal::Writes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->writes;
}

// Replays the file into the caller's set, which is not cleared first. False means the file could
// not be opened or a line failed its check; the good lines are still applied.
bool ReadJournalIds(const std::filesystem::path& file, std::set<std::string>& live) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  bool clean = true;
  std::string line;
  ParsedLine p;
  while (std::getline(in, line)) {
    if (!ParseLine(line, p)) {
      clean = false;
      continue;
    }
    if (p.op == 'A')
      live.insert(p.id);
    else
      live.erase(p.id);
  }
  return clean;
}

}  // namespace rix
