#include "tools/backend/server.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "sdk/net/crpyto.h"
#include "tools/backend/qa_page.h"
#include "tools/backend/services.h"

namespace backend {

namespace {

using nlohmann::json;

constexpr const char* kAgentHeader = "X-RIX-Agent";
constexpr const char* kAdminHeader = "X-Admin-Token";
constexpr const char* kNotBase64Body = "%%% this reply is not base64 %%%";
constexpr const char* kNotJsonBody = "{\"unterminated\": ";

std::string Dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool IsLoopback(const std::string& addr) {
  return addr == "127.0.0.1" || addr == "::1" || addr == "::ffff:127.0.0.1";
}

// What a handler answers; decided before the delay so the record shows it at arrival.
struct Outcome {
  int status = 200;
  std::string body;
  std::string contentType = "text/plain";
  ReplyMode mode = ReplyMode::Normal;
  int delayMs = 0;
  bool sealed = false;  // Base64 of ciphertext, sent without compression
};

bool IsFault(const ReplyRule& rule) {
  return rule.status != 200 || rule.mode != ReplyMode::Normal;
}

json HeadersJson(const httplib::Headers& headers) {
  json j = json::object();
  for (const auto& [name, value] : headers) {
    // httplib adds the peer and local addresses as pseudo headers.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT")
      continue;
    j[name] = value;
  }
  return j;
}

std::string QueryText(const httplib::Request& req) {
  const size_t q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

std::string ContentTypeFor(const std::string& name) {
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (ext == "mp4") return "video/mp4";
  if (ext == "webm") return "video/webm";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  return "application/octet-stream";
}

// A key that differs from `key` in every position, for the wrong-key fault.
std::string OtherKey(const std::string& key) {
  std::string other = key;
  for (char& c : other) c = c == 'W' ? 'K' : 'W';
  return other;
}

// Streaming SHA-256.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Add(const char* data, size_t n) { EVP_DigestUpdate(ctx_, data, n); }
  std::string Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, digest, &length);
    return HexOf(digest, length);
  }

 private:
  EVP_MD_CTX* ctx_;
};

struct FormPart {
  std::string name;
  std::string filename;
  std::string contentType;
  std::string content;  // empty when the body was over the limit
  int64_t size = 0;
  std::string sha256;
};

// A POST body read through a content reader: kept while it is small enough to open, measured
// and digested to its end either way, so a huge body costs neither memory nor database space.
struct ReceivedBody {
  bool multipart = false;
  std::string raw;  // a body that is not a multipart form, while kept
  std::vector<FormPart> parts;
  int64_t size = 0;        // bytes received
  std::string sha256;      // of the raw body, or of every part's content in order
  bool overLimit = false;  // over maxBodyBytes: nothing kept
  bool unread = false;     // over kMaxReadBody: not read (the connection is closed)
  bool complete = true;    // read to its end
};

ReceivedBody ReadBody(const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader, size_t keepLimit) {
  ReceivedBody b;
  Sha256 all;
  auto count = [&](size_t n) {
    b.size += static_cast<int64_t>(n);
    if (static_cast<size_t>(b.size) > kMaxReadBody) {
      b.unread = true;
      return false;
    }
    if (!b.overLimit && static_cast<size_t>(b.size) > keepLimit) {
      b.overLimit = true;
      std::string().swap(b.raw);
      for (auto& p : b.parts) std::string().swap(p.content);
    }
    return true;
  };
  bool ok;
  if (req.is_multipart_form_data()) {
    b.multipart = true;
    std::unique_ptr<Sha256> part;
    auto finishPart = [&] {
      if (part) b.parts.back().sha256 = part->Hex();
      part.reset();
    };
    ok = reader(
        [&](const httplib::MultipartFormData& f) {
          finishPart();
          b.parts.push_back({f.name, f.filename, f.content_type, {}, 0, {}});
          part = std::make_unique<Sha256>();
          return true;
        },
        [&](const char* data, size_t n) {
          if (b.parts.empty() || !count(n)) return false;
          all.Add(data, n);
          part->Add(data, n);
          b.parts.back().size += static_cast<int64_t>(n);
          if (!b.overLimit) b.parts.back().content.append(data, n);
          return true;
        });
    finishPart();
  } else {
    ok = reader([&](const char* data, size_t n) {
      if (!count(n)) return false;
      all.Add(data, n);
      if (!b.overLimit) b.raw.append(data, n);
      return true;
    });
  }
  b.complete = ok;
  if (!ok && res.status == 413) {
    // httplib refuses a declared length over its cap before reading any of it.
    b.unread = true;
    b.size = std::strtoll(req.get_header_value("Content-Length").c_str(), nullptr, 10);
  }
  if (!b.unread) b.sha256 = all.Hex();
  return b;
}

ReceivedBody BodyOf(const httplib::Request& req) {
  ReceivedBody b;
  b.raw = req.body;
  b.size = static_cast<int64_t>(req.body.size());
  b.sha256 = req.body.empty() ? std::string() : Sha256Hex(req.body);
  return b;
}

std::string NewRunId() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  unsigned char random[3] = {};
  RAND_bytes(random, sizeof random);
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, "%02x%02x%02x", random[0], random[1], random[2]);
  return std::string(stamp) + "-" + suffix;
}

// httplib's server with the listen backlog raised: its own (5) overflows under a crowd of
// connections and the kernel then drops new ones for seconds.
class GuardedServer : public httplib::SSLServer {
 public:
  using httplib::SSLServer::SSLServer;
  void RaiseBacklog(int backlog) { ::listen(svr_sock_, backlog); }
};

}  // namespace

const char* ReplyModeName(ReplyMode mode) {
  switch (mode) {
    case ReplyMode::Normal:
      return "normal";
    case ReplyMode::NotBase64:
      return "not_base64";
    case ReplyMode::WrongKey:
      return "wrong_key";
    case ReplyMode::Empty:
      return "empty";
    case ReplyMode::Drop:
      return "drop";
  }
  return "normal";
}

std::optional<ReplyMode> ReplyModeFromName(std::string_view name) {
  for (ReplyMode m : {ReplyMode::Normal, ReplyMode::NotBase64, ReplyMode::WrongKey,
                      ReplyMode::Empty, ReplyMode::Drop})
    if (name == ReplyModeName(m)) return m;
  if (name == "garbage" || name == "not_json") return ReplyMode::NotBase64;
  return std::nullopt;
}

ReplyRule ReplyRuleFromJson(const nlohmann::json& j) {
  if (!j.is_object()) throw std::invalid_argument("a reply rule is a JSON object");
  ReplyRule rule;
  auto intMember = [&](const char* name, int& out) {
    if (!j.contains(name)) return;
    if (!j[name].is_number_integer())
      throw std::invalid_argument(std::string(name) + " is not an integer");
    out = j[name].get<int>();
  };
  intMember("status", rule.status);
  intMember("delay_ms", rule.delayMs);
  intMember("times", rule.times);
  if (rule.status < 100 || rule.status > 599) throw std::invalid_argument("status out of range");
  if (rule.delayMs < 0 || rule.times < 0) throw std::invalid_argument("negative delay_ms or times");
  if (j.contains("body") && !j["body"].is_null()) {
    if (!j["body"].is_string()) throw std::invalid_argument("body is not a string");
    rule.body = j["body"].get<std::string>();
  }
  if (j.contains("json") && !j["json"].is_null()) rule.json = j["json"];
  if (j.contains("mode")) {
    if (!j["mode"].is_string()) throw std::invalid_argument("mode is not a string");
    const auto mode = ReplyModeFromName(j["mode"].get<std::string>());
    if (!mode) throw std::invalid_argument("unknown mode " + j["mode"].get<std::string>());
    rule.mode = *mode;
  }
  return rule;
}

std::map<std::string, std::string> RemoteValuesFromJson(const nlohmann::json& j) {
  if (!j.is_object()) throw std::invalid_argument("remote-config values are a JSON object");
  std::map<std::string, std::string> values;
  for (const auto& [key, value] : j.items())
    values[key] = value.is_string() ? value.get<std::string>() : Dump(value);
  return values;
}

void LoadConfigFile(const std::string& file, ServerOptions& options) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file);
  std::stringstream text;
  text << in.rdbuf();
  const json j = json::parse(text.str(), nullptr, false);
  if (!j.is_object()) throw std::invalid_argument(file + " is not a JSON object");
  if (j.contains("replies")) {
    if (!j["replies"].is_object()) throw std::invalid_argument("replies is not an object");
    for (const auto& [path, rule] : j["replies"].items())
      options.replies[path] = ReplyRuleFromJson(rule);
  }
  if (j.contains("remote_config")) options.remoteConfig = RemoteValuesFromJson(j["remote_config"]);
  if (j.contains("ad_fills")) {
    if (!j["ad_fills"].is_object()) throw std::invalid_argument("ad_fills is not an object");
    options.adFills = j["ad_fills"];
  }
}

struct Server::Impl {
  explicit Impl(ServerOptions o)
      : options(std::move(o)),
        store(options.dbPath, options.runId.empty() ? NewRunId() : options.runId) {}

  ServerOptions options;
  Store store;
  std::string wrongKey;
  std::unique_ptr<ConnectionGuard> guard;  // outlives `http`, whose sessions call into it
  std::unique_ptr<QaPage> qa;
  std::unique_ptr<GuardedServer> http;
  std::unique_ptr<Tracker> tracker;
  std::thread thread;
  std::atomic<bool> listenEnded{false};
  int port = 0;

  mutable std::mutex mutex;  // rules and remote values
  std::map<std::string, ReplyRule> rules;
  std::map<std::string, std::string> remote;
  json adFills;

  json InitialAdFills() const { return options.adFills ? *options.adFills : DefaultAdFills(); }

  std::mutex stopMutex;
  std::condition_variable stopCv;
  bool stopping = false;

  std::string BaseUrl() const {
    const std::string host =
        options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
    return "https://" + host + ":" + std::to_string(port);
  }

  void Log(const std::string& line) const {
    if (options.log) options.log(line);
  }

  // The rule for `path`, counting down a limited one.
  std::optional<ReplyRule> TakeRule(const std::string& path) {
    std::lock_guard lock(mutex);
    auto it = rules.find(path);
    if (it == rules.end()) return std::nullopt;
    ReplyRule rule = it->second;
    if (it->second.times > 0 && --it->second.times == 0) rules.erase(it);
    return rule;
  }

  // Sleeps for the rule's delay; Stop() cuts it short.
  void Delay(int ms) {
    if (ms <= 0) return;
    std::unique_lock lock(stopMutex);
    stopCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
  }

  // The body of a fault rule; `plaintext` is what a healthy 200 would have carried.
  Outcome FaultOutcome(const ReplyRule& rule, const std::string& plaintext, bool envelope) {
    Outcome o;
    o.status = rule.status;
    o.mode = rule.mode;
    o.delayMs = rule.delayMs;
    switch (rule.mode) {
      case ReplyMode::Normal:
        o.body = rule.body ? *rule.body : rule.json ? Dump(*rule.json) : std::string();
        break;
      case ReplyMode::NotBase64:
        o.body = rule.body ? *rule.body : envelope ? kNotBase64Body : kNotJsonBody;
        break;
      case ReplyMode::WrongKey:
        o.body = envelope ? rix::Crpyto::Encrypt(plaintext, wrongKey) : kNotJsonBody;
        o.sealed = envelope;
        break;
      case ReplyMode::Empty:
      case ReplyMode::Drop:
        break;
    }
    return o;
  }

  void Enter(const httplib::Request& req, ConnectionGuard::Phase phase) {
    if (guard) guard->Enter(req.ssl, phase);
  }

  void Send(const Outcome& o, const httplib::Request& req, httplib::Response& res) {
    Delay(o.delayMs);
    Enter(req, ConnectionGuard::Phase::Reply);
    if (o.mode == ReplyMode::Drop) {
      // Shut the socket under the TLS session: the client sees the connection end with no
      // answer at all, and httplib's own write then fails and closes it.
      if (req.ssl) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
      res.status = 500;
      return;
    }
    res.status = o.status;
    if (o.sealed) {
      // Ciphertext does not compress, yet httplib would brotli it for any client that accepts
      // that; a body of known length from a provider goes out as it is.
      auto body = std::make_shared<const std::string>(o.body);
      res.set_content_provider(body->size(), o.contentType.c_str(),
                               [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(body->data() + offset, length);
                               });
      return;
    }
    if (!o.body.empty() || o.status == 200) res.set_content(o.body, o.contentType.c_str());
  }

  RequestRecord BaseRecord(const httplib::Request& req) const {
    RequestRecord r;
    r.timeMs = NowMs();
    r.method = req.method;
    r.path = req.path;
    r.query = QueryText(req);
    r.headers = HeadersJson(req.headers);
    r.agentOk = AgentHeaderOk(req.get_header_value(kAgentHeader));
    return r;
  }

  void Finish(RequestRecord& rec, const Outcome& o, const std::string& note,
              std::string reply = {}) {
    rec.status = o.mode == ReplyMode::Drop ? 0 : o.status;
    rec.mode = ReplyModeName(o.mode);
    rec.reply = reply.empty() ? o.body : std::move(reply);
    if (rec.reply.size() > kMaxKeptRejectedBody) rec.reply.resize(kMaxKeptRejectedBody);
    if (rec.status >= 400 && rec.body.size() > kMaxKeptRejectedBody) {
      // A rejected body is kept by size and digest, so a client cannot fill the disk with
      // refused bodies.
      rec.bodyKept = false;
      std::string().swap(rec.body);
      std::string().swap(rec.text);
    }
    store.AddRequest(rec);
    std::string line =
        rec.method + " " + rec.path + " -> " +
        (o.mode == ReplyMode::Drop ? std::string("dropped") : std::to_string(o.status));
    if (o.mode != ReplyMode::Normal && o.mode != ReplyMode::Drop)
      line += std::string(" ") + rec.mode;
    if (o.delayMs > 0) line += " after " + std::to_string(o.delayMs) + " ms";
    if (!note.empty()) line += " (" + note + ")";
    Log(line);
    if (options.logBodies && !rec.text.empty()) Log("  request: " + rec.text);
  }

  void HandleService(const ServicePath& svc, const httplib::Request& req, httplib::Response& res,
                     const ReceivedBody& received) {
    Enter(req, ConnectionGuard::Phase::Handling);
    RequestRecord rec = BaseRecord(req);
    rec.bodySize = received.size;
    rec.bodySha256 = received.sha256;
    std::string problem;
    bool reject = false;
    std::string payload;
    if (received.multipart) {
      rec.form = json::array();
      for (const auto& part : received.parts)
        rec.form.push_back({{"name", part.name},
                            {"filename", part.filename},
                            {"content_type", part.contentType},
                            {"size", part.size}});
    }
    if (!received.complete || received.overLimit) {
      // Too large to open or cut off: answered before any other check, kept by size and
      // digest.
      rec.bodyKept = false;
      Outcome o;
      o.status = received.complete || received.unread ? 413 : 400;
      problem = received.unread ? "body over " + std::to_string(kMaxReadBody) + " bytes"
                : !received.complete
                    ? "body ended after " + std::to_string(received.size) + " bytes"
                    : "body over " + std::to_string(options.maxBodyBytes) + " bytes";
      o.body = problem;
      rec.shapeError = problem;
      Finish(rec, o, svc.requestType + ", " + problem);
      Send(o, req, res);
      // What is left of a body that was not read would be taken for the next request.
      if (!received.complete) res.set_header("Connection", "close");
      return;
    }
    if (svc.transport == BodyTransport::Form && req.method == "POST") {
      const FormPart* data = nullptr;
      for (const auto& part : received.parts)
        if (part.name == "data" && !data) data = &part;
      if (!received.multipart) {
        problem = "expected a multipart form body";
        payload = received.raw;
      } else if (!data) {
        problem = "no form part \"data\"";
      } else {
        payload = data->content;
        rec.bodySize = data->size;
        rec.bodySha256 = data->sha256;
        if (data->filename != "data.dat" || data->contentType != "application/octet-stream")
          problem = "form part \"data\" is \"" + data->filename + "\" of type \"" +
                    data->contentType + "\"";
      }
      reject = !problem.empty();
    } else {
      payload = received.raw;
    }
    rec.body = payload;

    // The envelope first; the client's debug mode sends plain JSON instead.
    if (!payload.empty()) {
      try {
        rec.text = rix::Crpyto::Decrypt(payload, options.payloadKey);
        rec.decrypted = !rec.text.empty();
      } catch (...) {
        rec.text.clear();
      }
      if (!rec.decrypted) {
        const json plain = json::parse(payload, nullptr, false);
        if (!plain.is_discarded()) {
          rec.plain = true;
          rec.text = payload;
        }
      }
    }

    json body = json::parse(rec.text, nullptr, false);
    if (body.is_discarded()) body = nullptr;
    if (problem.empty()) {
      if (payload.empty() && req.method == "GET") {
        // A bodyless GET is what the client's Get form sends.
      } else if (rec.text.empty()) {
        problem =
            payload.empty() ? "empty body" : "body neither opens with the key nor parses as JSON";
        reject = true;
      } else {
        const ShapeCheck shape = CheckShape(svc, body, options.strictShape);
        problem = shape.problem;
        reject = shape.reject;
      }
    }
    rec.shapeOk = problem.empty();
    rec.shapeError = problem;

    if (svc.path == "/analytics/v3" && body.is_object()) store.RecordEvent("http", rec.text);

    const std::optional<ReplyRule> rule = TakeRule(svc.path);
    auto plaintext = [&] {
      if (rule && rule->json) return Dump(*rule->json);
      if (rule && rule->body) return *rule->body;
      return Dump(DefaultReply(svc, body, BaseUrl()));
    };
    Outcome o;
    std::string note = svc.requestType;
    if (rule && IsFault(*rule)) {
      o = FaultOutcome(*rule, plaintext(), true);
    } else if (options.checkAgent && !rec.agentOk) {
      o.status = 400;
      o.body = "bad X-RIX-Agent header";
      o.delayMs = rule ? rule->delayMs : 0;
    } else if (reject) {
      o.status = 400;
      o.body = problem;
      o.delayMs = rule ? rule->delayMs : 0;
    } else {
      o.body = rix::Crpyto::Encrypt(plaintext(), options.payloadKey);
      o.sealed = true;
      o.delayMs = rule ? rule->delayMs : 0;
    }
    if (rec.plain) note += ", plain JSON";
    if (!rec.agentOk) note += ", bad agent";
    if (!rec.shapeOk) note += ", " + problem;
    const bool sealed = o.status == 200 && o.mode == ReplyMode::Normal;
    Finish(rec, o, note, sealed || o.mode == ReplyMode::WrongKey ? plaintext() : std::string());
    Send(o, req, res);
  }

  void HandleRemoteConfig(const httplib::Request& req, httplib::Response& res) {
    Enter(req, ConnectionGuard::Phase::Handling);
    RequestRecord rec = BaseRecord(req);
    rec.body = req.body;
    rec.shapeOk = true;
    json values = json::object();
    {
      std::lock_guard lock(mutex);
      for (const auto& [k, v] : remote) values[k] = v;
    }
    const std::optional<ReplyRule> rule = TakeRule(std::string(kRemoteConfigPath));
    Outcome o;
    if (rule && IsFault(*rule)) {
      o = FaultOutcome(*rule, Dump(values), false);
    } else {
      o.body = rule && rule->json   ? Dump(*rule->json)
               : rule && rule->body ? *rule->body
                                    : Dump(values);
      o.delayMs = rule ? rule->delayMs : 0;
    }
    o.contentType = "application/json";
    Finish(rec, o, "remote config");
    Send(o, req, res);
  }

  void HandleAdFills(const httplib::Request& req, httplib::Response& res) {
    Enter(req, ConnectionGuard::Phase::Handling);
    RequestRecord rec = BaseRecord(req);
    rec.body = req.body;
    rec.shapeOk = true;
    std::string fills;
    {
      std::lock_guard lock(mutex);
      fills = Dump(adFills);
    }
    const std::optional<ReplyRule> rule = TakeRule(std::string(kAdFillsPath));
    Outcome o;
    if (rule && IsFault(*rule)) {
      o = FaultOutcome(*rule, fills, false);
    } else {
      o.body = rule && rule->json ? Dump(*rule->json) : rule && rule->body ? *rule->body : fills;
      o.delayMs = rule ? rule->delayMs : 0;
    }
    o.contentType = "application/json";
    Finish(rec, o, "ad fills");
    Send(o, req, res);
  }

  void HandleVideo(const httplib::Request& req, httplib::Response& res) {
    Enter(req, ConnectionGuard::Phase::Handling);
    RequestRecord rec = BaseRecord(req);
    rec.shapeOk = true;
    const std::string name = req.matches[1];
    const std::optional<ReplyRule> rule = TakeRule(req.path);
    Outcome o;
    if (rule && IsFault(*rule)) {
      o = FaultOutcome(*rule, "", false);
    } else {
      std::string data;
      bool found = false;
      if (!options.filesDir.empty()) {
        std::ifstream in(options.filesDir + "/" + name, std::ios::binary);
        if (in) {
          std::stringstream s;
          s << in.rdbuf();
          data = s.str();
          found = true;
        }
      }
      o.status = found ? 200 : 404;
      o.body = std::move(data);
      o.contentType = ContentTypeFor(name);
      o.delayMs = rule ? rule->delayMs : 0;
    }
    Finish(rec, o, "cross-promotion video", o.status == 200 ? name : std::string());
    Send(o, req, res);
  }

  void HandleTrack(const httplib::Request& req, httplib::Response& res) {
    Enter(req, ConnectionGuard::Phase::Handling);
    RequestRecord rec = BaseRecord(req);
    rec.shapeOk = true;
    const std::optional<ReplyRule> rule = TakeRule(req.path);
    Outcome o;
    if (rule && IsFault(*rule)) {
      o = FaultOutcome(*rule, "", false);
    } else {
      o.delayMs = rule ? rule->delayMs : 0;
    }
    Finish(rec, o, "tracking");
    Send(o, req, res);
  }

  bool AdminAllowed(const httplib::Request& req, httplib::Response& res) const {
    auto refuse = [&](int status, const char* why) {
      res.status = status;
      res.set_content(why, "text/plain");
      Log(req.method + " " + req.path + " -> " + std::to_string(status) + " (" + why + ")");
      return false;
    };
    if (!IsLoopback(req.remote_addr)) return refuse(403, "admin API is local only");
    if (options.adminToken.empty()) return refuse(403, "admin API is switched off");
    const std::string token = req.get_header_value(kAdminHeader);
    if (token.size() != options.adminToken.size() ||
        CRYPTO_memcmp(token.data(), options.adminToken.data(), token.size()) != 0)
      return refuse(401, "missing or wrong X-Admin-Token");
    return true;
  }

  void AdminJson(const httplib::Request& req, httplib::Response& res, int status, const json& j) {
    res.status = status;
    res.set_content(Dump(j), "application/json");
    Log(req.method + " " + req.path + " -> " + std::to_string(status));
  }

  // The rules and the tracker fault in force, for the read-out page.
  json FaultsJson() const {
    json out = json::array();
    {
      std::lock_guard lock(mutex);
      for (const auto& [path, rule] : rules) {
        std::string f = IsFault(rule) ? "status " + std::to_string(rule.status)
                                      : std::string("configured answer");
        if (rule.mode != ReplyMode::Normal) f += std::string(", ") + ReplyModeName(rule.mode);
        if (rule.delayMs > 0) f += ", after " + std::to_string(rule.delayMs) + " ms";
        if (rule.times > 0) f += ", " + std::to_string(rule.times) + " more time(s)";
        out.push_back({{"where", path}, {"fault", f}});
      }
    }
    if (tracker) {
      if (!tracker->Running()) out.push_back({{"where", "gRPC tracker"}, {"fault", "stopped"}});
      if (const auto f = tracker->Fault()) {
        std::string text = f->kind == TrackerFault::Kind::Hang
                               ? std::string("hang")
                               : "fail with status " + std::to_string(f->status);
        if (!f->message.empty()) text += " (" + f->message + ")";
        if (f->record) text += ", events recorded first";
        if (f->times > 0) text += ", " + std::to_string(f->times) + " more call(s)";
        out.push_back({{"where", "gRPC tracker"}, {"fault", text}});
      }
    }
    return out;
  }

  void InstallRoutes(Server& owner) {
    qa = std::make_unique<QaPage>(
        options.adminToken, store, [this] { return FaultsJson(); }, [this] { return BaseUrl(); });
    qa->Install(*http);
    for (const ServicePath& svc : ServicePaths()) {
      http->Post(svc.path, [this, &svc](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& reader) {
        Enter(req, ConnectionGuard::Phase::Body);
        HandleService(svc, req, res, ReadBody(req, res, reader, options.maxBodyBytes));
      });
      http->Get(svc.path, [this, &svc](const httplib::Request& req, httplib::Response& res) {
        HandleService(svc, req, res, BodyOf(req));
      });
    }
    const std::string remotePath(kRemoteConfigPath);
    auto remoteHandler = [this](const httplib::Request& req, httplib::Response& res) {
      HandleRemoteConfig(req, res);
    };
    http->Get(remotePath, remoteHandler);
    http->Post(remotePath, remoteHandler);
    http->Get(
        std::string(kAdFillsPath),
        [this](const httplib::Request& req, httplib::Response& res) { HandleAdFills(req, res); });
    http->Get(
        std::string(kCrossPromoVideoPrefix) + "([A-Za-z0-9_][A-Za-z0-9._-]*)",
        [this](const httplib::Request& req, httplib::Response& res) { HandleVideo(req, res); });
    http->Get(
        std::string(kCrossPromoTrackPrefix) + "([A-Za-z0-9._-]+)",
        [this](const httplib::Request& req, httplib::Response& res) { HandleTrack(req, res); });

    http->Get("/_admin/requests", [this](const httplib::Request& req, httplib::Response& res) {
      if (!AdminAllowed(req, res)) return;
      int64_t after = 0;
      if (req.has_param("after"))
        after = std::strtoll(req.get_param_value("after").c_str(), nullptr, 10);
      json out = json::array();
      for (const auto& r : store.Requests(req.get_param_value("path"), after))
        out.push_back(ToJson(r));
      AdminJson(req, res, 200, out);
    });
    http->Get("/_admin/events", [this](const httplib::Request& req, httplib::Response& res) {
      if (!AdminAllowed(req, res)) return;
      json out = json::array();
      for (const auto& e : store.Events()) out.push_back(ToJson(e));
      AdminJson(req, res, 200, out);
    });
    http->Post(
        "/_admin/reply", [this, &owner](const httplib::Request& req, httplib::Response& res) {
          if (!AdminAllowed(req, res)) return;
          const json j = json::parse(req.body, nullptr, false);
          if (!j.is_object() || !j.contains("path") || !j["path"].is_string())
            return AdminJson(req, res, 400, {{"error", "expected {\"path\": ..., rule members}"}});
          const std::string path = j["path"].get<std::string>();
          if (j.value("clear", false)) {
            owner.ClearReply(path);
            return AdminJson(req, res, 200, {{"ok", true}});
          }
          try {
            owner.SetReply(path, ReplyRuleFromJson(j));
          } catch (const std::exception& e) {
            return AdminJson(req, res, 400, {{"error", e.what()}});
          }
          AdminJson(req, res, 200, {{"ok", true}});
        });
    http->Get("/_admin/remote-config", [this](const httplib::Request& req, httplib::Response& res) {
      if (!AdminAllowed(req, res)) return;
      json out = json::object();
      {
        std::lock_guard lock(mutex);
        for (const auto& [k, v] : remote) out[k] = v;
      }
      AdminJson(req, res, 200, out);
    });
    http->Post("/_admin/remote-config", [this, &owner](const httplib::Request& req,
                                                       httplib::Response& res) {
      if (!AdminAllowed(req, res)) return;
      try {
        owner.SetRemoteConfig(RemoteValuesFromJson(json::parse(req.body, nullptr, false)));
      } catch (const std::exception& e) {
        return AdminJson(req, res, 400, {{"error", e.what()}});
      }
      AdminJson(req, res, 200, {{"ok", true}});
    });
    http->Get("/_admin/ad-fills", [this](const httplib::Request& req, httplib::Response& res) {
      if (!AdminAllowed(req, res)) return;
      json out;
      {
        std::lock_guard lock(mutex);
        out = adFills;
      }
      AdminJson(req, res, 200, out);
    });
    http->Post("/_admin/ad-fills",
               [this, &owner](const httplib::Request& req, httplib::Response& res) {
                 if (!AdminAllowed(req, res)) return;
                 try {
                   owner.SetAdFills(json::parse(req.body, nullptr, false));
                 } catch (const std::exception& e) {
                   return AdminJson(req, res, 400, {{"error", e.what()}});
                 }
                 AdminJson(req, res, 200, {{"ok", true}});
               });
    http->Post("/_admin/tracker", [this](const httplib::Request& req, httplib::Response& res) {
      if (!AdminAllowed(req, res)) return;
      if (!tracker) return AdminJson(req, res, 404, {{"error", "no gRPC tracker"}});
      const json j = json::parse(req.body, nullptr, false);
      try {
        if (j.is_object() && j.value("stop", false)) {
          tracker->Stop();
        } else if (j.is_object() && j.value("start", false)) {
          if (!tracker->Running()) tracker->Start();
        } else if (j.is_object() && j.value("clear", false)) {
          tracker->ClearFault();
        } else {
          tracker->SetFault(TrackerFaultFromJson(j));
        }
      } catch (const std::exception& e) {
        return AdminJson(req, res, 400, {{"error", e.what()}});
      }
      AdminJson(req, res, 200, {{"ok", true}, {"running", tracker->Running()}});
    });
    http->Post("/_admin/reset",
               [this, &owner](const httplib::Request& req, httplib::Response& res) {
                 if (!AdminAllowed(req, res)) return;
                 owner.Reset();
                 AdminJson(req, res, 200, {{"ok", true}});
               });

    // Bodies are streamed (and measured) only on the service paths; anywhere else a body
    // larger than the opening limit is refused before httplib reads it into memory.
    http->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (req.method == "POST" && FindServicePath(req.path))
        return httplib::Server::HandlerResponse::Unhandled;
      const bool chunked =
          req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
      const long long length =
          std::strtoll(req.get_header_value("Content-Length").c_str(), nullptr, 10);
      if (!chunked && (length < 0 || static_cast<size_t>(length) <= options.maxBodyBytes))
        return httplib::Server::HandlerResponse::Unhandled;
      RequestRecord rec = BaseRecord(req);
      rec.bodyKept = false;
      rec.bodySize = chunked ? -1 : length;
      rec.shapeError = chunked ? "chunked body here"
                               : "body over " + std::to_string(options.maxBodyBytes) + " bytes";
      Outcome o;
      o.status = 413;
      o.body = rec.shapeError;
      Finish(rec, o, rec.shapeError);
      res.status = 413;
      res.set_content(o.body, "text/plain");
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    });

    // Only requests that matched no route are logged here; the handlers log their own.
    http->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      if (req.matches.empty() && res.status != 413)
        Log(req.method + " " + req.path + " -> " + std::to_string(res.status));
      // The rest of an unread body must not be taken for a request: end the connection once
      // the reply is out.
      if (req.ssl && res.get_header_value("Connection") == "close")
        ::shutdown(SSL_get_fd(req.ssl), SHUT_WR);
      Enter(req, ConnectionGuard::Phase::Idle);
    });
  }
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->rules = impl_->options.replies;
  impl_->remote = impl_->options.remoteConfig;
  impl_->adFills = impl_->InitialAdFills();
}

Server::~Server() {
  Stop();
}

void Server::Start() {
  Impl& m = *impl_;
  if (m.http) throw std::runtime_error("backend already started");
  if (m.options.payloadKey.size() != 32)
    throw std::runtime_error("the payload key must be 32 characters");
  m.wrongKey = OtherKey(m.options.payloadKey);
  // A dropped connection makes the next TLS write hit a closed socket; that must not kill
  // the process.
  std::signal(SIGPIPE, SIG_IGN);

  auto http =
      std::make_unique<GuardedServer>(m.options.certFile.c_str(), m.options.keyFile.c_str());
  if (!http->is_valid())
    throw std::runtime_error("cannot load certificate " + m.options.certFile + " or key " +
                             m.options.keyFile);
  m.guard = std::make_unique<ConnectionGuard>(m.options.limits, m.options.log);
  m.guard->Attach(http->ssl_context());
  http->new_task_queue = [g = m.guard.get()] { return g->NewTaskQueue(); };
  // Without TCP_NODELAY small replies meet delayed ACKs (~40 ms a request on loopback), and
  // the default closes a connection after 5 requests.
  http->set_tcp_nodelay(true);
  http->set_keep_alive_max_count(1000000);
  http->set_keep_alive_timeout(m.options.keepAliveTimeoutSec);
  http->set_payload_max_length(kMaxReadBody);
  if (m.options.trackerPort >= 0) {
    if (!m.tracker) {
      TrackerOptions t;
      t.host = m.options.host;
      t.port = m.options.trackerPort;
      t.certFile = m.options.certFile;
      t.keyFile = m.options.keyFile;
      t.log = m.options.log;
      m.tracker = std::make_unique<Tracker>(std::move(t), m.store);
    }
    if (!m.tracker->Running()) m.tracker->Start();
  }
  m.http = std::move(http);
  m.stopping = false;
  m.InstallRoutes(*this);

  if (m.options.port == 0) {
    m.port = m.http->bind_to_any_port(m.options.host);
  } else {
    m.port = m.http->bind_to_port(m.options.host, m.options.port) ? m.options.port : -1;
  }
  if (m.port <= 0) {
    m.http.reset();
    throw std::runtime_error("cannot bind " + m.options.host + ":" +
                             std::to_string(m.options.port));
  }
  m.http->RaiseBacklog(std::max(64, m.options.limits.maxConnections));
  m.listenEnded = false;
  m.thread = std::thread([&m] {
    m.http->listen_after_bind();
    m.listenEnded = true;
  });
  // stop() before the loop runs would be lost, so wait until it does.
  while (!m.http->is_running() && !m.listenEnded)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (m.listenEnded) {
    m.thread.join();
    m.http.reset();
    throw std::runtime_error("the server loop ended at once");
  }
}

void Server::Stop() {
  Impl& m = *impl_;
  if (!m.http) return;
  {
    std::lock_guard lock(m.stopMutex);
    m.stopping = true;
  }
  m.stopCv.notify_all();
  if (m.tracker) m.tracker->Stop();
  m.http->stop();
  if (m.thread.joinable()) m.thread.join();
  m.http.reset();
}

bool Server::Running() const {
  return impl_->http && impl_->http->is_running();
}

int Server::Port() const {
  return impl_->port;
}

std::string Server::BaseUrl() const {
  return impl_->BaseUrl();
}

std::string Server::Url(std::string_view path) const {
  return BaseUrl() + std::string(path);
}

void Server::SetReply(const std::string& path, ReplyRule rule) {
  std::lock_guard lock(impl_->mutex);
  impl_->rules[path] = std::move(rule);
}

void Server::ClearReply(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->rules.erase(path);
}

void Server::SetRemoteConfig(std::map<std::string, std::string> values) {
  std::lock_guard lock(impl_->mutex);
  impl_->remote = std::move(values);
}

std::map<std::string, std::string> Server::RemoteConfig() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->remote;
}

void Server::Reset() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->rules = impl_->options.replies;
    impl_->remote = impl_->options.remoteConfig;
    impl_->adFills = impl_->InitialAdFills();
  }
  if (impl_->tracker) impl_->tracker->ClearFault();
  impl_->store.Clear();
}

void Server::SetAdFills(nlohmann::json fills) {
  if (!fills.is_object()) throw std::invalid_argument("ad fills are a JSON object");
  std::lock_guard lock(impl_->mutex);
  impl_->adFills = std::move(fills);
}

nlohmann::json Server::AdFills() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->adFills;
}

std::vector<RequestRecord> Server::Requests(std::string_view path, int64_t afterId) const {
  return impl_->store.Requests(path, afterId);
}

std::vector<EventRecord> Server::Events() const {
  return impl_->store.Events();
}

Store& Server::Records() {
  return impl_->store;
}

Tracker* Server::GrpcTracker() {
  return impl_->tracker.get();
}

GuardCounts Server::Connections() const {
  return impl_->guard ? impl_->guard->Counts() : GuardCounts{};
}

const std::string& Server::RunId() const {
  return impl_->store.RunId();
}

}  // namespace backend
