#pragma once
// Names of every key the SDK keeps in the preference store. All begin "RIX." or "KEL.".
namespace rix {

struct Constants {
  static constexpr const char* GDPRPrefKey = "RIX.GDPR";
  static constexpr const char* VIPUserKey = "KEL.VIPUser";
  static constexpr const char* AnalyticsData = "RIX.AnalyticsUserData";
  static constexpr const char* EventData = "RIX.EventData";
  static constexpr const char* EventDatagRPC = "RIX.EventData.gRPC";
  static constexpr const char* ConfigLogLevel = "RIX.Config.LogLevel";
  static constexpr const char* CrossPromotionData = "RIX.CrossPromo";
  static constexpr const char* CrossPromotionCacheTime = "RIX.CrossPromoCacheTime";
  static constexpr const char* AppVersion = "RIX.AppVersion";
  static constexpr const char* RateUs = "RIX.RateUsShown";
  static constexpr const char* ConversionValueData = "RIX.ConversionValueData";
  static constexpr const char* WasStepbackSamplingUser = "RIX.StepbackSamplingUser";
};

}  // namespace rix
