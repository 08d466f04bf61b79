#include "platform/storage/preference_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/engine/log.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr int kFormatVersion = 1;

// The same type as PreferenceStore::values_.
using ValueMap = std::map<std::string, std::variant<int32_t, float, std::string>, std::less<>>;

std::string ErrnoText(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// Reads the whole file. Returns nullopt with `missing` set when there is no file, and nullopt with
// `error` set when it exists but cannot be read.
std::optional<std::string> ReadWholeFile(const fs::path& path, bool& missing, std::string& error) {
  missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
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
      error = ErrnoText(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Replaces `target` with `text` so that after a crash or power loss the file holds either the old
// or the new contents in full.
bool WriteDurably(const fs::path& target, std::string_view text, std::string& error) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  fs::create_directories(dir, ec);  // a failure shows up when the file is created

  fs::path temp = target;
  temp += ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create " + temp.string() + ": " + ErrnoText(errno);
    return false;
  }
  auto fail = [&](const char* step) {
    error = std::string(step) + " " + temp.string() + ": " + ErrnoText(errno);
    ::unlink(temp.c_str());
    return false;
  };
  if (!WriteAll(fd, text)) {
    int err = errno;
    ::close(fd);
    errno = err;
    return fail("cannot write");
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return fail("cannot sync");
  }
  if (::close(fd) != 0) return fail("cannot close");
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail("cannot rename");

  // The rename is durable only once the folder's entry is on disk.
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

fs::path AsidePath(const fs::path& target) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  fs::path base = target;
  base += ".corrupt-";
  base += stamp;
  fs::path candidate = base;
  std::error_code ec;
  for (int n = 2; fs::exists(candidate, ec); ++n) {
    candidate = base;
    candidate += "-" + std::to_string(n);
  }
  return candidate;
}

std::optional<ValueMap> Parse(std::string_view text, std::string& why) {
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
  ValueMap result;
  for (auto& [key, entry] : values->items()) {
    auto bad = [&](const char* what) {
      why = "value \"" + key + "\" " + what;
      return std::nullopt;
    };
    if (!entry.is_object()) return bad("is not an object");
    auto type = entry.find("t");
    auto v = entry.find("v");
    if (type == entry.end() || !type->is_string() || v == entry.end()) {
      return bad("lacks its type or value");
    }
    const std::string& t = type->get_ref<const std::string&>();
    if (t == "i") {
      if (!v->is_number_integer()) return bad("is not an integer");
      bool inRange = v->is_number_unsigned()
                         ? v->get<uint64_t>() <= uint64_t{std::numeric_limits<int32_t>::max()}
                         : v->get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                               v->get<int64_t>() <= std::numeric_limits<int32_t>::max();
      if (!inRange) return bad("is out of 32-bit range");
      result.emplace(key, static_cast<int32_t>(v->get<int64_t>()));
    } else if (t == "f") {
      float f;
      if (v->is_number()) {
        double d = v->get<double>();
        if (!std::isfinite(d) || std::fabs(d) > FLT_MAX) return bad("is out of float range");
        f = static_cast<float>(d);
      } else if (*v == "NaN") {
        f = std::numeric_limits<float>::quiet_NaN();
      } else if (*v == "Infinity") {
        f = std::numeric_limits<float>::infinity();
      } else if (*v == "-Infinity") {
        f = -std::numeric_limits<float>::infinity();
      } else {
        return bad("is not a float");
      }
      result.emplace(key, f);
    } else if (t == "s") {
      if (!v->is_string()) return bad("is not a string");
      result.emplace(key, v->get<std::string>());
    } else {
      return bad("has an unknown type");
    }
  }
  return result;
}

std::string Serialize(const ValueMap& values) {
  json out = json::object();
  for (const auto& [key, value] : values) {
    json entry;
    if (auto* i = std::get_if<int32_t>(&value)) {
      entry = {{"t", "i"}, {"v", *i}};
    } else if (auto* f = std::get_if<float>(&value)) {
      json v;
      if (std::isnan(*f)) {
        v = "NaN";
      } else if (std::isinf(*f)) {
        v = *f > 0 ? "Infinity" : "-Infinity";
      } else {
        v = static_cast<double>(*f);
      }
      entry = {{"t", "f"}, {"v", std::move(v)}};
    } else {
      entry = {{"t", "s"}, {"v", std::get<std::string>(value)}};
    }
    out[key] = std::move(entry);
  }
  json root = {{"version", kFormatVersion}, {"values", std::move(out)}};
  return root.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

PreferenceStore::PreferenceStore() = default;

PreferenceStore::PreferenceStore(std::filesystem::path path) {
  Open(std::move(path));
}

bool PreferenceStore::Open(std::filesystem::path path) {
  std::lock_guard<std::mutex> saveLock(saveMutex_);
  ValueMap loaded;
  bool usable = true;
  bool missing = false;
  std::string error;
  std::optional<std::string> text = ReadWholeFile(path, missing, error);
  if (text) {
    std::string why;
    if (auto parsed = Parse(*text, why)) {
      loaded = std::move(*parsed);
    } else {
      usable = false;
      fs::path aside = AsidePath(path);
      if (::rename(path.c_str(), aside.c_str()) == 0) {
        Debug::LogWarning("PreferenceStore: " + path.string() + " is unreadable (" + why +
                          "); kept aside as " + aside.string() + ", starting empty");
      } else {
        Debug::LogError("PreferenceStore: " + path.string() + " is unreadable (" + why +
                        ") and could not be kept aside: " + ErrnoText(errno) + "; starting empty");
      }
    }
  } else if (!missing) {
    usable = false;
    Debug::LogError("PreferenceStore: cannot read " + path.string() + ": " + error +
                    "; starting empty");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  path_ = std::move(path);
  values_ = std::move(loaded);
  return usable;
}

std::filesystem::path PreferenceStore::Path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

template <typename T>
T PreferenceStore::Get(std::string_view key, T defaultValue) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return defaultValue;
  if (auto* v = std::get_if<T>(&it->second)) return *v;
  return defaultValue;
}

void PreferenceStore::Set(std::string_view key, Value value) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  if (it != values_.end()) {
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
void PreferenceStore::SetString(std::string_view key, std::string_view value) {
  Set(key, std::string(value));
}

void PreferenceStore::DeleteKey(std::string_view key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  if (it != values_.end()) values_.erase(it);
}

void PreferenceStore::DeleteAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  values_.clear();
}

std::vector<std::string> PreferenceStore::Keys() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> keys;
  keys.reserve(values_.size());
  for (const auto& entry : values_) keys.push_back(entry.first);
  return keys;
}

bool PreferenceStore::Save() {
  std::lock_guard<std::mutex> saveLock(saveMutex_);
  fs::path path;
  std::string text;
  {
    // Readers wait only for the snapshot, not for the disk.
    std::lock_guard<std::mutex> lock(mutex_);
    path = path_;
    if (!path.empty()) text = Serialize(values_);
  }
  if (path.empty()) {
    Debug::LogError(
        "PreferenceStore: no file is open (PlayerPrefs::Open was not called); nothing was saved");
    return false;
  }
  std::string error;
  if (!WriteDurably(path, text, error)) {
    Debug::LogError("PreferenceStore: saving " + path.string() + " failed: " + error);
    return false;
  }
  return true;
}

bool PlayerPrefs::Open(std::filesystem::path path) {
  return Store().Open(std::move(path));
}

PreferenceStore& PlayerPrefs::Store() {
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
void PlayerPrefs::SetString(std::string_view key, std::string_view value) {
  Store().SetString(key, value);
}
void PlayerPrefs::DeleteKey(std::string_view key) {
  Store().DeleteKey(key);
}
void PlayerPrefs::DeleteAll() {
  Store().DeleteAll();
}
bool PlayerPrefs::Save() {
  return Store().Save();
}

}  // namespace platform
