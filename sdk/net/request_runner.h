#pragma once
// RequestRunner: every call to the publisher's HTTP services. It maps a request type to its URL,
// serialises the request record to JSON, encrypts it (AES-256-GCM, Base64 framed) unless the
// settings' DebugMode or DevelopmentMode is on, sends it with the agent header from a routine that
// polls the main HTTP client across frames, and decrypts and parses the reply into the expected
// record. Exactly one of the two callbacks runs per request (in background mode: `success`, at once
// and without a record). Nothing is thrown at the caller; callbacks run on the main thread.
//
// Requests are written with ToWireText (members in record order), replies read with from_json.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/core/singleton.h"
#include "sdk/core/wire_json.h"
#include "sdk/net/errors.h"
#include "sdk/net/request_type.h"

namespace rix {

using RequestHeaders = std::vector<std::pair<std::string, std::string>>;
// Receives the parsed reply; empty only for a request sent in background mode.
template <class TResp>
using SuccessCallback = std::function<void(std::optional<TResp>)>;
using ErrorCallback = std::function<void(RequestError)>;

class RequestRunner : public AutoComponentSingleton<RequestRunner> {
 public:
  int32_t RequestMethod = 1;

  // POSTs `data` as the body of `type`'s endpoint; in background mode `success` runs at once
  // with no record and the reply is only logged.
  template <class TReq, class TResp>
  void Post(RequestType type, const TReq& data, bool inBackground, SuccessCallback<TResp> success,
            ErrorCallback error, RequestHeaders headers = {}) {
    MakeRequest<TReq, TResp>(type, HttpMethod::Post, data, inBackground, std::move(success),
                             std::move(error), std::move(headers));
  }

  // GETs `type`'s endpoint.
  template <class TResp>
  void Get(RequestType type, SuccessCallback<TResp> success, ErrorCallback error) {
    MakeRequest<std::nullptr_t, TResp>(type, HttpMethod::Get, nullptr, false, std::move(success),
                                       std::move(error));
  }

  // With `url` instead of the endpoint table; `type` still picks the worker and the timeout.
  template <class TResp>
  void Get(const std::string& url, RequestType type, SuccessCallback<TResp> success,
           ErrorCallback error) {
    MakeRequest<std::nullptr_t, TResp>(url, type, HttpMethod::Get, nullptr, false,
                                       std::move(success), std::move(error));
  }

  // The general form of Post and Get: `type`'s endpoint for the settings' mode; a type without
  // one fails at once through `error`.
  template <class TReq, class TResp>
  void MakeRequest(RequestType type, HttpMethod method, const TReq& data, bool inBackground,
                   SuccessCallback<TResp> success, ErrorCallback error,
                   RequestHeaders headers = {}) {
    std::string url = UrlFor(type);
    if (url.empty()) {
      FailNoUrl(error);
      return;
    }
    MakeRequest<TReq, TResp>(url, type, method, data, inBackground, std::move(success),
                             std::move(error), std::move(headers));
  }

  // The same at `url`. The body is serialised before this returns; nothing is thrown.
  template <class TReq, class TResp>
  void MakeRequest(const std::string& url, RequestType type, HttpMethod method, const TReq& data,
                   bool inBackground, SuccessCallback<TResp> success, ErrorCallback error,
                   RequestHeaders headers = {}) {
    Call call;
    call.url = url;
    call.type = type;
    call.method = method;
    call.inBackground = inBackground;
    call.error = std::move(error);
    call.headers = std::move(headers);
    if (method == HttpMethod::Post) {
      call.serialize = [&data] { return ToWireText(data); };
    }
    call.deliverNothing = [success] {
      if (success) success(std::nullopt);
    };
    call.parse = [success](const std::string& plain) -> std::function<void()> {
      TResp reply = nlohmann::json::parse(plain).template get<TResp>();
      return [success, reply = std::move(reply)]() mutable {
        if (success) success(std::move(reply));
      };
    };
    Dispatch(std::move(call));
  }

  // GETs `url` into memory without a timeout; `onError` on a transport or HTTP error.
  void Download(const std::string& url, std::function<void(std::vector<uint8_t>)> onComplete,
                std::function<void()> onError);
  // Fire-and-forget tracking GET with a 5-second timeout; the outcome is only logged.
  void AdjustTrack(const std::string& url);

  // Starts and stops polling the main HTTP client (with the settings' root certificate).
  void Awake() override;
  void OnDestroy() override;

  // "{identifier} {version} {platform} {KELGameId}", the value of "X-RIX-Agent".
  static std::string AgentHeader();

 private:
  // One request as the templates hand it to the untyped part.
  struct Call {
    std::string url;
    RequestType type = RequestType::Ga;
    HttpMethod method = HttpMethod::Post;
    bool inBackground = false;
    std::function<std::string()> serialize;  // null for GET; may throw
    // Parses the reply text; the returned function delivers it. May throw.
    std::function<std::function<void()>(const std::string&)> parse;
    std::function<void()> deliverNothing;  // background mode
    ErrorCallback error;
    RequestHeaders headers;
  };

  // `type`'s endpoint for the settings' DebugMode and DevelopmentMode; empty when it has none.
  static std::string UrlFor(RequestType type);
  static void FailNoUrl(const ErrorCallback& error);
  void Dispatch(Call call);

  platform::Engine* pollEngine_ = nullptr;
  int pollSystem_ = 0;
};

}  // namespace rix
