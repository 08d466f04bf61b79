/*
 * Answers the publisher service paths, remote config, ad fills, promotion videos and tracking
 * requests. A handler builds a RequestRecord, normally takes the fault rule for its path, fills an
 * Outcome, then calls Finish to store and log it and Send to write the reply, in that order.
 * Service POST bodies are streamed through ReadBody, which drops the content past a limit but goes
 * on measuring; the other handlers find the body in memory. A pre-routing hook refuses large or
 * chunked bodies elsewhere. The routes hold the ServerState by reference, so it must outlive the
 * HTTP server.
 */
#include "tools/backend/service_routes.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/crypto/sha256.h"
#include "sdk/net/crpyto.h"
#include "tools/backend/services.h"

namespace backend {

namespace {

using nlohmann::json;

constexpr const char* kAgentHeader = "X-RIX-Agent";

json HeadersJson(const httplib::Headers& headers) {
  json j = json::object();
  for (const auto& [name, value] : headers) {
    // httplib adds the peer and local addresses as pseudo headers.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT")
      continue;
    // httplib keeps repeated headers as separate entries, but a JSON object has one value per
    // name, so the last one visited stays.
    j[name] = value;
  }
  return j;
}

// Takes the query from the raw target, so it stays percent-encoded as sent: "/geo?a=1&b=2" gives
// "a=1&b=2", and a target without '?' gives an empty string.
std::string QueryText(const httplib::Request& req) {
  const size_t q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

// Goes by the text after the last dot, case-sensitively: "clip.v2.mp4" is video/mp4, while
// "clip.MP4" or a name without a dot falls through to the generic binary type.
std::string ContentTypeFor(const std::string& name) {
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (ext == "mp4") return "video/mp4";
  if (ext == "webm") return "video/webm";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  return "application/octet-stream";
}

struct FormPart {
  std::string name;
  std::string filename;
  std::string contentType;
  std::string content;  // empty when the body was over the limit
  // Goes on counting after `content` has been dropped, so it can exceed content.size().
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

// Reads the body chunk by chunk, counting before hashing or storing. With a keepLimit of 100 and
// two chunks of 60 bytes, the second brings the size to 120: the first 60 bytes are released,
// nothing more is kept, and the digest still covers all 120. Only passing kMaxReadBody, a stray
// part or a failed read ends it early.
ReceivedBody ReadBody(const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader, size_t keepLimit) {
  ReceivedBody b;
  platform::Sha256 all;
  // Returning false makes the callback return false too, which tells httplib to stop reading. The
  // chunk that crosses kMaxReadBody is counted but not hashed.
  auto count = [&](size_t n) {
    b.size += static_cast<int64_t>(n);
    if (static_cast<size_t>(b.size) > kMaxReadBody) {
      b.unread = true;
      return false;
    }
    if (!b.overLimit && static_cast<size_t>(b.size) > keepLimit) {
      b.overLimit = true;
      // Swapping with an empty string gives the memory back; clear() would usually keep the
      // capacity allocated.
      std::string().swap(b.raw);
      for (auto& p : b.parts) std::string().swap(p.content);
    }
    return true;
  };
  bool ok;
  if (req.is_multipart_form_data()) {
    b.multipart = true;
    std::unique_ptr<platform::Sha256> part;
    // Stores the digest of the part being read, if there is one. A part's end shows only when the
    // next header arrives or the body ends, so it is called in both places.
    auto finishPart = [&] {
      if (part) b.parts.back().sha256 = part->Hex();
      part.reset();
    };
    ok = reader(
        [&](const httplib::MultipartFormData& f) {
          finishPart();
          b.parts.push_back({f.name, f.filename, f.content_type, {}, 0, {}});
          part = std::make_unique<platform::Sha256>();
          return true;
        },
        [&](const char* data, size_t n) {
          // Content with no part header before it has no digest or part to go to, so it ends the
          // read.
          if (b.parts.empty() || !count(n)) return false;
          all.Add({data, n});
          part->Add({data, n});
          b.parts.back().size += static_cast<int64_t>(n);
          if (!b.overLimit) b.parts.back().content.append(data, n);
          return true;
        });
    finishPart();
  } else {
    ok = reader([&](const char* data, size_t n) {
      if (!count(n)) return false;
      all.Add({data, n});
      if (!b.overLimit) b.raw.append(data, n);
      return true;
    });
  }
  b.complete = ok;
  if (!ok && res.status == 413) {
    // httplib refuses a declared length over its cap before reading any of it.
    b.unread = true;
    // Here the size is what the client declared, not what was counted.
    b.size = std::strtoll(req.get_header_value("Content-Length").c_str(), nullptr, 10);
  }
  // A digest of only the first bytes would look like that of the whole body, so an unread body
  // gets none. A body cut off by the client still gets the digest of what arrived.
  if (!b.unread) b.sha256 = all.Hex();
  return b;
}

// Gives a body httplib has already read the same form as ReadBody's result, so HandleService can
// treat both alike. An empty body has an empty digest here, not the SHA-256 of no bytes.
ReceivedBody BodyOf(const httplib::Request& req) {
  ReceivedBody b;
  b.raw = req.body;
  b.size = static_cast<int64_t>(req.body.size());
  b.sha256 = req.body.empty() ? std::string() : platform::Sha256Hex(req.body);
  return b;
}

}  // namespace

// Waits before entering the Reply phase, so a configured delay still falls under the phase the
// handler entered. Handlers call Finish first: by the time a client has its answer, the request
// has been passed to the store.
void Send(ServerState& s, const Outcome& o, const httplib::Request& req, httplib::Response& res) {
  s.Delay(o.delayMs);
  s.Enter(req, ConnectionGuard::Phase::Reply);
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
  // A 200 with an empty body still gets its content type, as with an empty video file; other
  // statuses set content only when there is some.
  if (!o.body.empty() || o.status == 200) res.set_content(o.body, o.contentType.c_str());
}

// Fills in what can be known from the request line and headers. The caller adds the body, the
// shape result and, through Finish, the status and reply.
RequestRecord BaseRecord(const httplib::Request& req) {
  RequestRecord r;
  r.timeMs = NowMs();
  r.method = req.method;
  r.path = req.path;
  r.query = QueryText(req);
  r.headers = HeadersJson(req.headers);
  r.agentOk = AgentHeaderOk(req.get_header_value(kAgentHeader));
  return r;
}

// Completes the record, stores it and writes the log line. `reply` is the readable text to record
// in place of o.body, which may be ciphertext; when it is empty, o.body is recorded. A delayed
// drop logs as "POST /geo -> dropped after 200 ms (note)".
void Finish(ServerState& s, RequestRecord& rec, const Outcome& o, const std::string& note,
            std::string reply) {
  // Status 0 stands for no answer at all. It also keeps a dropped request clear of the size rule
  // for rejected bodies below, so its body is stored whole.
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
  s.store.AddRequest(rec);
  std::string line =
      rec.method + " " + rec.path + " -> " +
      (o.mode == ReplyMode::Drop ? std::string("dropped") : std::to_string(o.status));
  if (o.mode != ReplyMode::Normal && o.mode != ReplyMode::Drop) line += std::string(" ") + rec.mode;
  if (o.delayMs > 0) line += " after " + std::to_string(o.delayMs) + " ms";
  if (!note.empty()) line += " (" + note + ")";
  s.Log(line);
  if (s.options.logBodies && !rec.text.empty()) s.Log("  request: " + rec.text);
}

namespace {

// Handles one service request in a fixed order: refuse a body that was not kept whole, find the
// payload, open it, check its shape, record the event, take the fault rule, then choose the reply.
// A problem is noted in the record even when it does not cause a rejection.
void HandleService(ServerState& s, const ServicePath& svc, const httplib::Request& req,
                   httplib::Response& res, const ReceivedBody& received) {
  s.Enter(req, ConnectionGuard::Phase::Handling);
  RequestRecord rec = BaseRecord(req);
  // These describe the whole body at first; for a form they are narrowed to the "data" part once
  // it is found.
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
    // A body read to its end but over the keep limit gets 413, as does one left unread; one that
    // broke off partway gets 400.
    o.status = received.complete || received.unread ? 413 : 400;
    problem = received.unread ? "body over " + std::to_string(kMaxReadBody) + " bytes"
              : !received.complete
                  ? "body ended after " + std::to_string(received.size) + " bytes"
                  : "body over " + std::to_string(s.options.maxBodyBytes) + " bytes";
    o.body = problem;
    rec.shapeError = problem;
    Finish(s, rec, o, svc.requestType + ", " + problem);
    Send(s, o, req, res);
    // What is left of a body that was not read would be taken for the next request.
    if (!received.complete) res.set_header("Connection", "close");
    return;
  }
  // A GET on a form path takes the other branch, as it carries no form. If several parts are named
  // "data", the first one counts.
  if (svc.transport == BodyTransport::Form && req.method == "POST") {
    const FormPart* data = nullptr;
    for (const auto& part : received.parts)
      if (part.name == "data" && !data) data = &part;
    if (!received.multipart) {
      problem = "expected a multipart form body";
      // The payload is taken even though the request will be rejected, so the record can still
      // show the opened text. The same holds for a "data" part with the wrong file name or type.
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
    // A failure to decrypt is an expected case here, not an error: an exception or an empty result
    // both leave `decrypted` false and lead to the plain JSON attempt.
    try {
      rec.text = rix::Crpyto::Decrypt(payload, s.options.payloadKey);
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

  // Text that is empty or not JSON becomes null, so the shape check and the default reply work on
  // a valid json value, never a discarded one.
  json body = json::parse(rec.text, nullptr, false);
  if (body.is_discarded()) body = nullptr;
  // Runs only when the transport was right, so the first problem found is the one reported.
  if (problem.empty()) {
    if (payload.empty() && req.method == "GET") {
      // A bodyless GET is what the client's Get form sends.
    } else if (rec.text.empty()) {
      problem =
          payload.empty() ? "empty body" : "body neither opens with the key nor parses as JSON";
      reject = true;
    } else {
      // The check returns the problem and the rejection separately: a problem with `reject` false
      // is recorded and logged, yet the client gets its normal reply.
      const ShapeCheck shape = CheckShape(svc, body, s.options.strictShape);
      problem = shape.problem;
      reject = shape.reject;
    }
  }
  rec.shapeOk = problem.empty();
  rec.shapeError = problem;

  // Done before the rule and the rejection are looked at, so an event whose request is then failed
  // on purpose or refused is still recorded.
  if (svc.path == "/analytics/v3" && body.is_object()) s.store.RecordEvent("http", rec.text);

  // Taken once per request and reused below, so one request uses one rule for its fault, body and
  // delay.
  const std::optional<ReplyRule> rule = s.faults.Take(svc.path);
  // Builds the unencrypted reply: the rule's JSON first, then its text, then the path's own
  // answer. It is called once for what is sent and again for what is recorded.
  auto plaintext = [&] {
    if (rule && rule->json) return Dump(*rule->json);
    if (rule && rule->body) return *rule->body;
    if (svc.path == "/crosspromo") return Dump(s.crossPromo.Reply(s.BaseUrl()));
    return Dump(DefaultReply(svc, body, s.BaseUrl()));
  };
  Outcome o;
  std::string note = svc.requestType;
  // A fault goes before the agent and shape checks, so it takes effect even on a malformed
  // request. A rule that is no fault replaces only the body of an accepted request, but its delay
  // applies to rejections as well.
  if (rule && IsFault(*rule)) {
    o = FaultOutcome(*rule, plaintext(), true, s.wrongKey);
  } else if (s.options.checkAgent && !rec.agentOk) {
    o.status = 400;
    o.body = "bad X-RIX-Agent header";
    o.delayMs = rule ? rule->delayMs : 0;
  } else if (reject) {
    o.status = 400;
    o.body = problem;
    o.delayMs = rule ? rule->delayMs : 0;
  } else {
    o.body = rix::Crpyto::Encrypt(plaintext(), s.options.payloadKey);
    o.sealed = true;
    o.delayMs = rule ? rule->delayMs : 0;
  }
  if (rec.plain) note += ", plain JSON";
  if (!rec.agentOk) note += ", bad agent";
  if (!rec.shapeOk) note += ", " + problem;
  const bool sealed = o.status == 200 && o.mode == ReplyMode::Normal;
  // Records the plaintext where the client gets an encrypted body. For the other outcomes the
  // empty string makes Finish record o.body, such as the rejection text.
  Finish(s, rec, o, note, sealed || o.mode == ReplyMode::WrongKey ? plaintext() : std::string());
  Send(s, o, req, res);
}

void HandleRemoteConfig(ServerState& s, const httplib::Request& req, httplib::Response& res) {
  s.Enter(req, ConnectionGuard::Phase::Handling);
  RequestRecord rec = BaseRecord(req);
  rec.body = req.body;
  rec.shapeOk = true;
  json values = json::object();
  for (const auto& [k, v] : s.RemoteValues()) values[k] = v;
  // Rules are looked up under the fixed path, and GET and POST share this handler, so one rule
  // serves both methods.
  const std::optional<ReplyRule> rule = s.faults.Take(std::string(kRemoteConfigPath));
  Outcome o;
  if (rule && IsFault(*rule)) {
    o = FaultOutcome(*rule, Dump(values), false, s.wrongKey);
  } else {
    o.body = rule && rule->json   ? Dump(*rule->json)
             : rule && rule->body ? *rule->body
                                  : Dump(values);
    o.delayMs = rule ? rule->delayMs : 0;
  }
  // Set after both branches, so a fault's reply is labelled JSON too, whatever its body holds.
  o.contentType = "application/json";
  Finish(s, rec, o, "remote config");
  Send(s, o, req, res);
}

void HandleAdFills(ServerState& s, const httplib::Request& req, httplib::Response& res) {
  s.Enter(req, ConnectionGuard::Phase::Handling);
  RequestRecord rec = BaseRecord(req);
  rec.body = req.body;
  rec.shapeOk = true;
  // AdFills() returns a copy, so the text is from one moment even if the settings are replaced
  // while this request is being answered.
  const std::string fills = Dump(s.AdFills());
  const std::optional<ReplyRule> rule = s.faults.Take(std::string(kAdFillsPath));
  Outcome o;
  if (rule && IsFault(*rule)) {
    o = FaultOutcome(*rule, fills, false, s.wrongKey);
  } else {
    o.body = rule && rule->json ? Dump(*rule->json) : rule && rule->body ? *rule->body : fills;
    o.delayMs = rule ? rule->delayMs : 0;
  }
  o.contentType = "application/json";
  Finish(s, rec, o, "ad fills");
  Send(s, o, req, res);
}

void HandleVideo(ServerState& s, const httplib::Request& req, httplib::Response& res) {
  s.Enter(req, ConnectionGuard::Phase::Handling);
  RequestRecord rec = BaseRecord(req);
  rec.shapeOk = true;
  // The route's pattern allows no slash and no leading dot, so the name is a single entry directly
  // under filesDir.
  const std::string name = req.matches[1];
  // The rule is looked up by the full request path, so each video can be made to fail on its own.
  const std::optional<ReplyRule> rule = s.faults.Take(req.path);
  Outcome o;
  if (rule && IsFault(*rule)) {
    o = FaultOutcome(*rule, "", false, s.wrongKey);
  } else {
    std::string data;
    bool found = false;
    if (!s.options.filesDir.empty()) {
      std::ifstream in(s.options.filesDir + "/" + name, std::ios::binary);
      if (in) {
        // This `s` hides the ServerState until the end of the block.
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
  // A found file is recorded by name, which keeps the video's bytes out of the database.
  Finish(s, rec, o, "cross-promotion video", o.status == 200 ? name : std::string());
  Send(s, o, req, res);
}

// Keeps no separate count of its own: the stored record, whose path ends in the track kind, is the
// trace a tracking request leaves. Rules go by the full path, so one kind can fail while others
// work.
void HandleTrack(ServerState& s, const httplib::Request& req, httplib::Response& res) {
  s.Enter(req, ConnectionGuard::Phase::Handling);
  RequestRecord rec = BaseRecord(req);
  rec.shapeOk = true;
  const std::optional<ReplyRule> rule = s.faults.Take(req.path);
  Outcome o;
  if (rule && IsFault(*rule)) {
    o = FaultOutcome(*rule, "", false, s.wrongKey);
  } else {
    o.delayMs = rule ? rule->delayMs : 0;
  }
  Finish(s, rec, o, "tracking");
  Send(s, o, req, res);
}

}  // namespace

void InstallServiceRoutes(ServerState& s, httplib::Server& http) {
  // The handlers keep a reference to each list element, so the list behind ServicePaths() has to
  // stay in place for as long as the server runs.
  for (const ServicePath& svc : ServicePaths()) {
    // Taking a content reader makes httplib hand over the body unread. The Body phase is entered
    // before reading starts, and HandleService moves on to Handling once the body is in.
    http.Post(svc.path, [&s, &svc](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
      s.Enter(req, ConnectionGuard::Phase::Body);
      HandleService(s, svc, req, res, ReadBody(req, res, reader, s.options.maxBodyBytes));
    });
    http.Get(svc.path, [&s, &svc](const httplib::Request& req, httplib::Response& res) {
      HandleService(s, svc, req, res, BodyOf(req));
    });
  }
  const std::string remotePath(kRemoteConfigPath);
  auto remoteHandler = [&s](const httplib::Request& req, httplib::Response& res) {
    HandleRemoteConfig(s, req, res);
  };
  http.Get(remotePath, remoteHandler);
  http.Post(remotePath, remoteHandler);
  http.Get(std::string(kAdFillsPath), [&s](const httplib::Request& req, httplib::Response& res) {
    HandleAdFills(s, req, res);
  });
  http.Get(std::string(kCrossPromoVideoPrefix) + "([A-Za-z0-9_][A-Za-z0-9._-]*)",
           [&s](const httplib::Request& req, httplib::Response& res) { HandleVideo(s, req, res); });
  http.Get(std::string(kCrossPromoTrackPrefix) + "([A-Za-z0-9._-]+)",
           [&s](const httplib::Request& req, httplib::Response& res) { HandleTrack(s, req, res); });

  // Bodies are streamed (and measured) only on the service paths; anywhere else a body
  // larger than the opening limit is refused before httplib reads it into memory.
  http.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "POST" && FindServicePath(req.path))
      return httplib::Server::HandlerResponse::Unhandled;
    const bool chunked =
        req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
    const long long length =
        std::strtoll(req.get_header_value("Content-Length").c_str(), nullptr, 10);
    // A missing length reads as 0 and passes. With maxBodyBytes at 1000, a declared 1000 goes on
    // and 1001 is refused. A chunked body declares no size in advance, so it is refused outright
    // and recorded with size -1.
    if (!chunked && (length < 0 || static_cast<size_t>(length) <= s.options.maxBodyBytes))
      return httplib::Server::HandlerResponse::Unhandled;
    RequestRecord rec = BaseRecord(req);
    rec.bodyKept = false;
    rec.bodySize = chunked ? -1 : length;
    rec.shapeError = chunked ? "chunked body here"
                             : "body over " + std::to_string(s.options.maxBodyBytes) + " bytes";
    Outcome o;
    o.status = 413;
    o.body = rec.shapeError;
    // Finish logs the refusal itself, which is why the logger in server.cpp skips status 413. The
    // reply does not go through Send, so no delay or rule applies.
    Finish(s, rec, o, rec.shapeError);
    res.status = 413;
    res.set_content(o.body, "text/plain");
    // The refused body may still be on its way; closing keeps its bytes from being parsed as the
    // next request.
    res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  });
}

}  // namespace backend
