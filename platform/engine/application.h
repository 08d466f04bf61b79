#pragma once
// Application and device facts: the app's identity, where it keeps its data, the platform it runs
// on, network reachability, focus and the frame-rate target.
//
// Identity values come from the app settings data asset "settings/app" (assets/settings/app.json),
// read on first use from the current resources root; the command line (--data-dir) and tests
// override any of them with Application::Configure. All functions are thread-safe.
#include <optional>
#include <string>

#include "platform/engine/event.h"
#include "platform/engine/reflect.h"

namespace platform {

// Values as the engine numbers them, so stored or sent numbers stay comparable across builds.
enum class RuntimePlatform {
  OSXEditor = 0,
  OSXPlayer = 1,
  WindowsPlayer = 2,
  WindowsEditor = 7,
  IPhonePlayer = 8,
  Android = 11,
  LinuxPlayer = 13,
  LinuxEditor = 16,
  WebGLPlayer = 17,
};
// "Android", "iOS", "Linux", "Windows", "OSX", "WebGL".
const char* RuntimePlatformName(RuntimePlatform p);

enum class NetworkReachability {
  NotReachable = 0,
  ReachableViaCarrierDataNetwork = 1,
  ReachableViaLocalAreaNetwork = 2,
};
const char* NetworkReachabilityName(NetworkReachability r);

// The app settings data asset; a missing or broken asset leaves these defaults (logged).
class AppSettings : public DataAsset {
 public:
  std::string identifier = "com.rix.ropepuzzle";
  std::string version = "1.0.0";
  std::string productName = "Rope Puzzle";
  std::string companyName = "Rix";
  int targetFrameRate = -1;  // -1: the platform's default pace
};

// Overrides; an empty member leaves the current value alone.
struct ApplicationOptions {
  std::optional<std::string> identifier;
  std::optional<std::string> version;
  std::optional<std::string> productName;
  std::optional<std::string> companyName;
  std::optional<std::string> dataDir;  // --data-dir
  std::optional<RuntimePlatform> platform;
  std::optional<NetworkReachability> internetReachability;
  std::optional<std::string> deviceUniqueIdentifier;
  std::optional<std::string> deviceModel;
  std::optional<std::string> operatingSystem;
  std::optional<std::string> systemLanguage;
  std::optional<int> targetFrameRate;
};

class Application {
 public:
  static void Configure(const ApplicationOptions& options);
  // Drops every override and the loaded settings; the next call reads "settings/app" again.
  static void Reset();

  static std::string identifier();
  static std::string version();
  static std::string productName();
  static std::string companyName();
  static std::string engineVersion();

  static RuntimePlatform platform();
  static std::string platformName();
  static bool isMobilePlatform();

  // The --data-dir, else $XDG_DATA_HOME/<product>, else ~/.local/share/<product>. Created on first
  // use.
  static std::string persistentDataPath();

  static int targetFrameRate();
  static void setTargetFrameRate(int fps);

  // An override when one is set, else a look at the network interfaces: a non-loopback interface
  // that is up and has a routable address. Cellular modems (wwan, rmnet, ppp) count as carrier.
  static NetworkReachability internetReachability();
  // Sets or (with nullopt) clears the reachability override.
  static void SetInternetReachability(std::optional<NetworkReachability> r);

  static bool isFocused();
  // Called by the window when it gains or loses focus; raises focusChanged on a change.
  static void SetFocused(bool focused);
  static Event<bool>& focusChanged();

  // The system language's English name ("English", "German", ...) from the locale.
  static std::string systemLanguage();

  // Asks the running engine to quit after the current frame.
  static void Quit();
};

class SystemInfo {
 public:
  // Stable per machine and app: SHA-256 of the machine id and the app identifier, 32 hex digits.
  static std::string deviceUniqueIdentifier();
  static std::string deviceModel();
  static std::string operatingSystem();
};

// Registers the engine's own reflected types (AppSettings, Camera, the enums above). Idempotent.
void RegisterEngineTypes();

}  // namespace platform
