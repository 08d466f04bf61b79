#pragma once
// The offline buffer of one analytics sender on disk: every event from before its first send
// leaves until its delivery is confirmed.
//
// OfflineEventStore is what the senders need of storage; EventJournal is the one in use, an
// append-only file beside the preference store named after the buffer's key (for example
// "RIX.EventData.journal"). Each line:
//   A <check> <id> <element>   an event stored; <element> is the buffer element's JSON text
//   D <check> <id>             its delivery confirmed, or it was dropped
// <check> is the FNV-1a hash (16 hex digits) of the rest of the line: a line that fails it (a
// write cut short) is skipped with a log line. All writes run on the journal's own thread, every
// queued line in one write (elements given by AddMade are made there too, in queue order); stored
// events are synced before Add's callback runs, confirmations are not (a lost confirmation costs a
// duplicate, never an event). When dead lines outnumber live ones the file is rewritten (temporary
// file, sync, rename), so a write costs the same whatever the buffer holds.
//
// An earlier version kept the buffer as a JSON array under the key in the preference store. Load
// takes that array's elements in and deletes the key once they are synced into the journal.
//
// At most `capacity` events are kept; beyond it the oldest are dropped, counted and logged.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace rix {

struct StoredEvent {
  std::string id;
  std::string element;  // the buffer element's JSON text
};

class OfflineEventStore {
 public:
  using Written = std::function<void()>;
  virtual ~OfflineEventStore() = default;

  // What is stored, oldest first. Called once, before anything else.
  virtual std::vector<StoredEvent> Load() = 0;
  // Queues `events` (ids already stored are skipped); `written` runs on the store's thread once
  // they are on disk, or once writing them failed (logged). Returns the ids dropped to keep the
  // capacity, oldest first.
  virtual std::vector<std::string> Add(std::vector<StoredEvent> events, Written written) = 0;
  // Makes the element of the `index`th id; runs on the store's thread, so what it reads must not
  // change meanwhile.
  using MakeElement = std::function<std::string(size_t index)>;
  // Add, with the elements made by `make` (the store's own thread where it has one), so that the
  // caller pays neither for the texts nor for their lines.
  virtual std::vector<std::string> AddMade(std::vector<std::string> ids, MakeElement make,
                                           Written written);
  // Confirmed or given up: the events leave the buffer.
  virtual void Remove(const std::vector<std::string>& ids) = 0;
  // Blocks until everything queued is written. False when the disk refused a write.
  virtual bool Flush() = 0;
  virtual size_t Size() const = 0;
  virtual std::vector<StoredEvent> Stored() const = 0;  // oldest first
  virtual int64_t Dropped() const = 0;                  // dropped for the capacity, in total
};

class EventJournal final : public OfflineEventStore {
 public:
  static constexpr size_t DefaultCapacity = 20000;

  struct Options {
    // The buffer's key in the preference store (read once for an earlier version's buffer).
    std::string key;
    // The journal file; empty: nothing reaches disk (a store without a file).
    std::filesystem::path file;
    size_t capacity = DefaultCapacity;
    // The id of an earlier version's element; throws when it has none.
    std::function<std::string(const std::string& element)> idOf;
  };

  explicit EventJournal(Options options);
  // Writes what is queued, then stops the thread.
  ~EventJournal() override;
  EventJournal(const EventJournal&) = delete;
  EventJournal& operator=(const EventJournal&) = delete;

  // The journal of `key` beside the current preference store's file (none without one).
  static std::unique_ptr<EventJournal> ForKey(const std::string& key,
                                              std::function<std::string(const std::string&)> idOf,
                                              size_t capacity = DefaultCapacity);
  // "<folder>/<key>.journal".
  static std::filesystem::path FileFor(const std::filesystem::path& prefsFile,
                                       const std::string& key);
  // Reads a journal file without changing it: the events it holds, oldest first, and the number
  // of lines that failed their check (a torn last line counts too).
  static std::vector<StoredEvent> ReadFile(const std::filesystem::path& file, size_t* badLines);

  std::vector<StoredEvent> Load() override;
  std::vector<std::string> Add(std::vector<StoredEvent> events, Written written) override;
  std::vector<std::string> AddMade(std::vector<std::string> ids, MakeElement make,
                                   Written written) override;
  void Remove(const std::vector<std::string>& ids) override;
  bool Flush() override;
  size_t Size() const override;
  std::vector<StoredEvent> Stored() const override;
  int64_t Dropped() const override;

  // Writes that reached the disk since creation (each one holds every line then queued).
  int64_t Writes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The ids a journal file still holds (stored and not confirmed), read line by line as the
// journal itself reads them; false when a line fails its check or the file cannot be opened. For
// tools that inspect a journal from outside (the kill harness).
bool ReadJournalIds(const std::filesystem::path& file, std::set<std::string>& live);

}  // namespace rix
