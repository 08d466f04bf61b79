/*
 * Answers questions about the running app and its machine: names, version, data folder, network
 * state, language and device identity. Most answers take an override from Configure first, then
 * the settings asset or a probe of the system. Overrides and settings share one AppState behind
 * one mutex; helpers that need it expect the caller to hold it. That mutex is not recursive, so
 * code running under it must not call Application's locking getters. Slow probes run outside it
 * and keep their results.
 */
#include "platform/engine/application.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/utsname.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"
#include "platform/engine/camera.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"

namespace platform {

namespace {

constexpr const char* kEngineVersion = "1.0.0";
constexpr const char* kSettingsPath = "settings/app";

// The asset's values, copied out so a later cache flush does not matter.
struct SettingsValues {
  // The defaults come from a fresh AppSettings, so they serve as the built-in values when no asset
  // is found.
  std::string identifier = AppSettings().identifier;
  std::string version = AppSettings().version;
  std::string productName = AppSettings().productName;
  std::string companyName = AppSettings().companyName;
  int targetFrameRate = AppSettings().targetFrameRate;
};

struct AppState {
  std::mutex mutex;
  bool settingsLoaded = false;
  SettingsValues settings;
  ApplicationOptions overrides;
  // Kept apart from `overrides` because both Configure and setTargetFrameRate write it, and the
  // later call wins.
  std::optional<int> targetFrameRate;
  std::optional<NetworkReachability> reachability;
  // The last data folder that was created successfully; it spares later calls the file system
  // work.
  std::string createdDataPath;
  // Reset leaves this one alone, as it belongs to the machine and not to the configuration.
  std::string machineId;  // read once
  bool focused = true;
};
AppState& A() {
  static AppState s;
  return s;
}

// Must hold A().mutex.
const SettingsValues& Settings() {
  AppState& s = A();
  if (!s.settingsLoaded) {
    // Set before loading, so a missing asset is looked for and warned about once, not on each
    // getter. Reset clears the flag and allows another try.
    s.settingsLoaded = true;
    // The AppSettings type is registered here first, so the load does not depend on engine
    // start-up having done it.
    RegisterEngineTypes();
    if (auto asset = Resources::Load<AppSettings>(kSettingsPath)) {
      s.settings.identifier = asset->identifier;
      s.settings.version = asset->version;
      s.settings.productName = asset->productName;
      s.settings.companyName = asset->companyName;
      s.settings.targetFrameRate = asset->targetFrameRate;
    } else {
      Debug::LogWarning("Application: using built-in app settings");
    }
  }
  return s.settings;
}

template <class T>
T Pick(const std::optional<T>& override, const T& fallback) {
  // Returns a copy, so getters can release the lock without leaving a reference into shared state.
  // The fallback argument is evaluated before the call, so passing Settings() loads the asset even
  // when an override is set.
  return override ? *override : fallback;
}

std::string Trim(std::string s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  // Text of nothing but blanks has no first character to keep and gives an empty string.
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string ReadFirstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  // A file that is absent, unreadable or empty gives an empty string, which callers take as "try
  // the next source".
  if (in && std::getline(in, line)) return Trim(line);
  return {};
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable and an empty one look the same to callers.
  return v ? v : "";
}

// A folder name from the product name.
std::string FolderName(std::string product) {
  // Separators would turn the name into nested folders: "A/B" becomes "A_B". Names that would
  // point at the parent or the current folder, or at nothing, become "app".
  for (char& c : product)
    if (c == '/' || c == '\\') c = '_';
  if (product.empty() || product == "." || product == "..") product = "app";
  return product;
}

bool IsCarrierInterface(const char* name) {
  // Matches on how the name begins, so "wwan0" and "usb0" count as carrier links; any other name
  // counts as local network.
  for (const char* prefix : {"wwan", "wwp", "rmnet", "ppp", "ccmni", "usb"})
    if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

bool IsRoutable(const sockaddr* a) {
  if (a->sa_family == AF_INET) {
    // The address is stored in network byte order; after ntohl the first octet is on top. 0xA9FE
    // is 169.254, the link-local range.
    uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr);
    return (ip >> 24) != 127 && (ip >> 16) != 0xA9FE;  // not loopback, not link-local
  }
  if (a->sa_family == AF_INET6) {
    const auto& b = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr.s6_addr;
    // fe80::/10 fixes the first ten bits: all of the first byte and the top two of the second,
    // hence the 0xc0 mask.
    bool linkLocal = b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
    bool loopback = IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr);
    return !linkLocal && !loopback;
  }
  // getifaddrs also lists entries of other families, such as link-layer ones, which say nothing
  // about IP reachability.
  return false;
}

NetworkReachability ProbeInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return NetworkReachability::NotReachable;
  bool lan = false, carrier = false;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, and IsRoutable reads through that
    // pointer.
    if (!i->ifa_addr || !i->ifa_name) continue;
    unsigned flags = i->ifa_flags;
    // The interface must be enabled and have a working link; a plugged-out adapter can be up
    // without running.
    if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) continue;
    if (!IsRoutable(i->ifa_addr)) continue;
    (IsCarrierInterface(i->ifa_name) ? carrier : lan) = true;
  }
  freeifaddrs(list);
  // Local network wins when both kinds are present. This reports a usable address, not that any
  // server answers.
  if (lan) return NetworkReachability::ReachableViaLocalAreaNetwork;
  if (carrier) return NetworkReachability::ReachableViaCarrierDataNetwork;
  return NetworkReachability::NotReachable;
}

std::string LanguageName(std::string locale) {
  // "de_DE.UTF-8" -> "de"
  size_t cut = locale.find_first_of("_.@");
  // Without a separator `cut` is npos and the whole string is taken, so plain "de" works too.
  std::string code = locale.substr(0, cut);
  static const std::pair<const char*, const char*> kNames[] = {
      {"af", "Afrikaans"},     {"ar", "Arabic"},        {"eu", "Basque"},    {"be", "Belarusian"},
      {"bg", "Bulgarian"},     {"ca", "Catalan"},       {"zh", "Chinese"},   {"cs", "Czech"},
      {"da", "Danish"},        {"nl", "Dutch"},         {"en", "English"},   {"et", "Estonian"},
      {"fo", "Faroese"},       {"fi", "Finnish"},       {"fr", "French"},    {"de", "German"},
      {"el", "Greek"},         {"he", "Hebrew"},        {"hu", "Hungarian"}, {"is", "Icelandic"},
      {"id", "Indonesian"},    {"it", "Italian"},       {"ja", "Japanese"},  {"ko", "Korean"},
      {"lv", "Latvian"},       {"lt", "Lithuanian"},    {"nb", "Norwegian"}, {"no", "Norwegian"},
      {"pl", "Polish"},        {"pt", "Portuguese"},    {"ro", "Romanian"},  {"ru", "Russian"},
      {"sr", "SerboCroatian"}, {"hr", "SerboCroatian"}, {"sk", "Slovak"},    {"sl", "Slovenian"},
      {"es", "Spanish"},       {"sv", "Swedish"},       {"th", "Thai"},      {"tr", "Turkish"},
      {"uk", "Ukrainian"},     {"vi", "Vietnamese"},    {"hi", "Hindi"}};
  // "C.UTF-8" is cut to "C" first, so it lands here as well.
  if (code.empty() || code == "C" || code == "POSIX") return "English";
  for (auto& [c, name] : kNames)
    if (code == c) return name;
  return "Unknown";
}

// The machine id from systemd or D-Bus; else a random one kept in the data folder.
template <class DataPath>
std::string MachineId(DataPath dataPath) {
  for (const char* p : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::string id = ReadFirstLine(p);
    // The first file with content wins, and the data folder is then not touched at all.
    if (!id.empty()) return id;
  }
  // The folder is asked for through a callback so that its path is worked out and created only on
  // this fallback.
  std::string file = dataPath() + "/device-id";
  std::string id = ReadFirstLine(file.c_str());
  if (!id.empty()) return id;
  // 32 hex digits, the same shape as a systemd machine id.
  id = RandomToken(32);
  std::ofstream out(file, std::ios::trunc);
  out << id << '\n';
  // An id that could not be saved is still returned and serves this process, but the next run
  // would draw another.
  if (!out) Debug::LogWarning("SystemInfo: cannot keep the device id in " + file);
  return id;
}

// Must hold A().mutex.
std::string DataPathLocked() {
  AppState& s = A();
  std::string path;
  if (s.overrides.dataDir && !s.overrides.dataDir->empty()) {
    // An override is used as given, without the product folder added.
    path = *s.overrides.dataDir;
  } else {
    std::string folder = FolderName(Pick(s.overrides.productName, Settings().productName));
    std::string xdg = Env("XDG_DATA_HOME");
    std::string home = Env("HOME");
    // Relative values are passed over, since they would make the folder depend on the working
    // directory. With XDG_DATA_HOME=/data and product "Game" the path is /data/Game; without it,
    // $HOME/.local/share/Game.
    if (!xdg.empty() && xdg[0] == '/')
      path = xdg + "/" + folder;
    else if (!home.empty() && home[0] == '/')
      path = home + "/.local/share/" + folder;
    else
      path = (std::filesystem::temp_directory_path() / folder).string();
  }
  // Creation runs again when the path changes or an earlier attempt failed. The path is returned
  // even if creation fails, so callers see the error when they open files.
  if (s.createdDataPath != path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec)
      Debug::LogError("Application: cannot create the data folder " + path + ": " + ec.message());
    else
      s.createdDataPath = path;
  }
  return path;
}

}  // namespace

// Editor and player variants share a name, so the result cannot be turned back into the enum
// value.
const char* RuntimePlatformName(RuntimePlatform p) {
  switch (p) {
    case RuntimePlatform::OSXEditor:
    case RuntimePlatform::OSXPlayer:
      return "OSX";
    case RuntimePlatform::WindowsPlayer:
    case RuntimePlatform::WindowsEditor:
      return "Windows";
    case RuntimePlatform::IPhonePlayer:
      return "iOS";
    case RuntimePlatform::Android:
      return "Android";
    case RuntimePlatform::LinuxPlayer:
    case RuntimePlatform::LinuxEditor:
      return "Linux";
    case RuntimePlatform::WebGLPlayer:
      return "WebGL";
  }
  // Reached by a number cast to the enum that matches none of its values.
  return "Unknown";
}

const char* NetworkReachabilityName(NetworkReachability r) {
  switch (r) {
    case NetworkReachability::NotReachable:
      return "NotReachable";
    case NetworkReachability::ReachableViaCarrierDataNetwork:
      return "ReachableViaCarrierDataNetwork";
    case NetworkReachability::ReachableViaLocalAreaNetwork:
      return "ReachableViaLocalAreaNetwork";
  }
  return "NotReachable";
}

// ---- Application

void Application::Configure(const ApplicationOptions& o) {
  std::lock_guard<std::mutex> lock(A().mutex);
  ApplicationOptions& cur = A().overrides;
  // Only fields that hold a value are copied, so repeated calls add up: one may set the version
  // and a later one the data folder without losing the first. Clearing an override takes Reset.
  auto merge = [](auto& into, const auto& from) {
    if (from) into = from;
  };
  merge(cur.identifier, o.identifier);
  merge(cur.version, o.version);
  merge(cur.productName, o.productName);
  merge(cur.companyName, o.companyName);
  merge(cur.dataDir, o.dataDir);
  merge(cur.platform, o.platform);
  merge(cur.deviceUniqueIdentifier, o.deviceUniqueIdentifier);
  merge(cur.deviceModel, o.deviceModel);
  merge(cur.operatingSystem, o.operatingSystem);
  merge(cur.systemLanguage, o.systemLanguage);
  if (o.internetReachability) A().reachability = o.internetReachability;
  if (o.targetFrameRate) A().targetFrameRate = o.targetFrameRate;
}

void Application::Reset() {
  std::lock_guard<std::mutex> lock(A().mutex);
  AppState& s = A();
  // The next getter that needs settings loads the asset again. Listeners of focusChanged stay
  // registered, and the flag goes back to focused without an event.
  s.settingsLoaded = false;
  s.settings = SettingsValues();
  s.overrides = ApplicationOptions();
  s.targetFrameRate.reset();
  s.reachability.reset();
  s.createdDataPath.clear();
  s.focused = true;
}

std::string Application::identifier() {
  std::lock_guard<std::mutex> lock(A().mutex);
  return Pick(A().overrides.identifier, Settings().identifier);
}

std::string Application::version() {
  std::lock_guard<std::mutex> lock(A().mutex);
  return Pick(A().overrides.version, Settings().version);
}

std::string Application::productName() {
  std::lock_guard<std::mutex> lock(A().mutex);
  return Pick(A().overrides.productName, Settings().productName);
}

std::string Application::companyName() {
  std::lock_guard<std::mutex> lock(A().mutex);
  return Pick(A().overrides.companyName, Settings().companyName);
}

std::string Application::engineVersion() {
  return kEngineVersion;
}

RuntimePlatform Application::platform() {
  // The build target decides unless an override names another platform, which also changes
  // platformName and isMobilePlatform.
  std::lock_guard<std::mutex> lock(A().mutex);
#if defined(__ANDROID__)
  constexpr RuntimePlatform kBuilt = RuntimePlatform::Android;
#elif defined(__APPLE__)
  constexpr RuntimePlatform kBuilt = RuntimePlatform::OSXPlayer;
#elif defined(_WIN32)
  constexpr RuntimePlatform kBuilt = RuntimePlatform::WindowsPlayer;
#else
  constexpr RuntimePlatform kBuilt = RuntimePlatform::LinuxPlayer;
#endif
  return Pick(A().overrides.platform, kBuilt);
}

std::string Application::platformName() {
  return RuntimePlatformName(platform());
}

bool Application::isMobilePlatform() {
  RuntimePlatform p = platform();
  return p == RuntimePlatform::Android || p == RuntimePlatform::IPhonePlayer;
}

std::string Application::persistentDataPath() {
  std::lock_guard<std::mutex> lock(A().mutex);
  // The first call creates the folder on disk, so this getter can have a side effect.
  return DataPathLocked();
}

int Application::targetFrameRate() {
  std::lock_guard<std::mutex> lock(A().mutex);
  // Unlike Pick, this conditional leaves the settings asset unloaded when a rate has been set.
  return A().targetFrameRate ? *A().targetFrameRate : Settings().targetFrameRate;
}

void Application::setTargetFrameRate(int fps) {
  std::lock_guard<std::mutex> lock(A().mutex);
  // Zero and every negative rate are folded into -1, so readers have one value to test for "no
  // fixed rate".
  A().targetFrameRate = fps <= 0 ? -1 : fps;
}

NetworkReachability Application::internetReachability() {
  {
    // A set state returns here before any probing. The block ends the lock so that a slow
    // interface listing does not hold up other getters.
    std::lock_guard<std::mutex> lock(A().mutex);
    if (A().reachability) return *A().reachability;
  }
  // Listing the interfaces costs tens of microseconds and analytics asks with every event; a
  // state at most half a second old is as good as the platform's own change notices.
  using Clock = std::chrono::steady_clock;
  static std::mutex probeMutex;
  static Clock::time_point probedAt;
  static std::optional<NetworkReachability> probed;
  // Callers that arrive during a probe wait for it and then share its result instead of starting
  // their own.
  std::lock_guard<std::mutex> lock(probeMutex);
  Clock::time_point now = Clock::now();
  // A result 400 ms old is reused; at 501 ms the interfaces are listed again. The steady clock
  // keeps changes of the wall clock from stretching or ending that time.
  if (!probed || now - probedAt > std::chrono::milliseconds(500)) {
    probed = ProbeInterfaces();
    probedAt = now;
  }
  return *probed;
}

void Application::SetInternetReachability(std::optional<NetworkReachability> r) {
  std::lock_guard<std::mutex> lock(A().mutex);
  // nullopt removes the forced state and returns to probing.
  A().reachability = r;
}

bool Application::isFocused() {
  std::lock_guard<std::mutex> lock(A().mutex);
  return A().focused;
}

void Application::SetFocused(bool focused) {
  {
    std::lock_guard<std::mutex> lock(A().mutex);
    // Setting the current state again raises no event, so listeners hear just the changes.
    if (A().focused == focused) return;
    A().focused = focused;
  }
  // Raised after the lock is released, because a listener may well call isFocused(), which would
  // deadlock on the held mutex.
  focusChanged().Invoke(focused);
}

Event<bool>& Application::focusChanged() {
  static Event<bool> e;
  return e;
}

std::string Application::systemLanguage() {
  {
    std::lock_guard<std::mutex> lock(A().mutex);
    if (A().overrides.systemLanguage) return *A().overrides.systemLanguage;
  }
  // The order follows the POSIX rule that LC_ALL outranks the category variable and LANG comes
  // last. The first non-empty one decides, even when its language is not in the table and gives
  // "Unknown".
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string v = Env(var);
    if (!v.empty()) return LanguageName(v);
  }
  return "English";
}

void Application::Quit() {
  // Asks the engine to stop instead of ending the process here; with no current engine the call
  // does nothing.
  if (Engine* e = Engine::CurrentOrNull()) e->RequestQuit();
}

// ---- SystemInfo

std::string SystemInfo::deviceUniqueIdentifier() {
  std::lock_guard<std::mutex> lock(A().mutex);
  AppState& s = A();
  if (s.overrides.deviceUniqueIdentifier) return *s.overrides.deviceUniqueIdentifier;
  // The lock is already held, so the callback uses DataPathLocked; persistentDataPath() would lock
  // the same mutex again.
  if (s.machineId.empty()) s.machineId = MachineId([] { return DataPathLocked(); });
  std::string app = Pick(s.overrides.identifier, Settings().identifier);
  // Salted with the app, as the machine id itself should not leave the machine.
  return Sha256Hex(s.machineId + ":" + app).substr(0, 32);
}

std::string SystemInfo::deviceModel() {
  {
    std::lock_guard<std::mutex> lock(A().mutex);
    // Checked on every call and ahead of the kept probe, so an override set later still takes
    // effect.
    if (A().overrides.deviceModel) return *A().overrides.deviceModel;
  }
  // The machine does not change while the process runs; analytics asks for it with every event.
  static const std::string probed = [] {
    std::string vendor = ReadFirstLine("/sys/devices/virtual/dmi/id/sys_vendor");
    std::string product = ReadFirstLine("/sys/devices/virtual/dmi/id/product_name");
    // Trimming after joining handles a missing half: an empty vendor leaves just the product, and
    // two empty files leave an empty string, which falls through to uname.
    std::string model = Trim(vendor + " " + product);
    if (!model.empty()) return model;
    utsname u{};
    // Gives the processor type, for example "PC x86_64".
    if (uname(&u) == 0) return std::string("PC ") + u.machine;
    return std::string("PC");
  }();
  return probed;
}

std::string SystemInfo::operatingSystem() {
  {
    std::lock_guard<std::mutex> lock(A().mutex);
    if (A().overrides.operatingSystem) return *A().overrides.operatingSystem;
  }
  static const std::string probed = [] {
    // Stands if uname fails; otherwise the kernel name and release replace it, and the
    // distribution name is appended when found.
    std::string desc = "Linux";
    utsname u{};
    if (uname(&u) == 0) desc = std::string(u.sysname) + " " + u.release;
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
      // rfind with position 0 tests just the start of the line, so it works as a prefix check.
      if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
      std::string v = line.substr(12);
      // Drops the first and last characters when the value opens with a quote: "Some Linux 1" in
      // quotes becomes Some Linux 1. The 12 above is the length of the key with its equals sign.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
      if (!v.empty()) desc += " / " + v;
      break;
    }
    return desc;
  }();
  return probed;
}

// ---- Reflected engine types

void RegisterEngineTypes() {
  // The names given here are the spellings asset files use for these values, so renaming one
  // breaks the files that contain it.
  TypeRegistry::RegisterEnum<RuntimePlatform>("RuntimePlatform",
                                              {{"OSXEditor", RuntimePlatform::OSXEditor},
                                               {"OSXPlayer", RuntimePlatform::OSXPlayer},
                                               {"WindowsPlayer", RuntimePlatform::WindowsPlayer},
                                               {"WindowsEditor", RuntimePlatform::WindowsEditor},
                                               {"IPhonePlayer", RuntimePlatform::IPhonePlayer},
                                               {"Android", RuntimePlatform::Android},
                                               {"LinuxPlayer", RuntimePlatform::LinuxPlayer},
                                               {"LinuxEditor", RuntimePlatform::LinuxEditor},
                                               {"WebGLPlayer", RuntimePlatform::WebGLPlayer}});
  TypeRegistry::RegisterEnum<NetworkReachability>(
      "NetworkReachability",
      {{"NotReachable", NetworkReachability::NotReachable},
       {"ReachableViaCarrierDataNetwork", NetworkReachability::ReachableViaCarrierDataNetwork},
       {"ReachableViaLocalAreaNetwork", NetworkReachability::ReachableViaLocalAreaNetwork}});
  // Settings() copies these same five fields; a field added here has no effect on the getters
  // until it is copied there too.
  TypeRegistry::RegisterAsset<AppSettings>("AppSettings", [](auto& f) {
    f.Field("identifier", &AppSettings::identifier);
    f.Field("version", &AppSettings::version);
    f.Field("productName", &AppSettings::productName);
    f.Field("companyName", &AppSettings::companyName);
    f.Field("targetFrameRate", &AppSettings::targetFrameRate);
  });
  TypeRegistry::RegisterComponent<Camera>("Camera", [](auto& f) {
    f.Field("fieldOfView", &Camera::fieldOfView);
    f.Field("nearClipPlane", &Camera::nearClipPlane);
    f.Field("farClipPlane", &Camera::farClipPlane);
    f.Field("orthographic", &Camera::orthographic);
    f.Field("orthographicSize", &Camera::orthographicSize);
    f.Field("backgroundColor", &Camera::backgroundColor);
  });
}

}  // namespace platform
