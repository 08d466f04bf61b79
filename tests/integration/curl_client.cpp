/*
 * Sends blocking HTTPS requests through one libcurl easy handle that is kept between them. Post,
 * PostForm and Get set only the method and body on that handle, then call Perform, which adds the
 * URL, headers, callbacks and TLS settings, runs the transfer and puts the handle back to a plain
 * GET. The two callbacks fill strings inside the HttpReply that Perform returns. Since the handle
 * is shared state, one client must not be used from two threads at once.
 */
#include "tests/integration/curl_client.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string_view>

namespace integration {

namespace {

// libcurl may deliver a body in several pieces, so they are appended; returning a smaller count
// than was given would abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Called with one header line at a time, CRLF included: "Content-Encoding: gzip" plus its line end
// is stored as "gzip". The name matches in any letter case, and a later matching line replaces an
// earlier one.
size_t ContentEncoding(char* data, size_t size, size_t count, void* out) {
  std::string line(data, size * count);
  constexpr std::string_view kName = "content-encoding:";
  if (line.size() > kName.size() &&
      std::equal(kName.begin(), kName.end(), line.begin(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    std::string value = line.substr(kName.size());
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\r\n") + 1);
    *static_cast<std::string*>(out) = value;
  }
  return size * count;
}

// libcurl keeps only the pointer to the list, so this owner has to live until the transfer is
// over.
struct HeaderList {
  curl_slist* list = nullptr;
  explicit HeaderList(const std::vector<std::string>& lines) {
    for (const auto& l : lines) list = curl_slist_append(list, l.c_str());
  }
  ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

CurlClient::CurlClient(std::string caFile) : ca_(std::move(caFile)) {
  // Runs once per process; a failed result is remembered, so later constructors throw as well.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) throw std::runtime_error("curl_global_init failed");
  easy_ = curl_easy_init();
  if (!easy_) throw std::runtime_error("curl_easy_init failed");
}

CurlClient::~CurlClient() {
  // The handle may still point at resolve_, so it is cleaned up before the list is freed.
  curl_easy_cleanup(easy_);
  curl_slist_free_all(resolve_);
}

void CurlClient::Resolve(const std::string& entry) {
  resolve_ = curl_slist_append(resolve_, entry.c_str());
}

HttpReply CurlClient::Perform(const std::string& url, const std::vector<std::string>& headers) {
  HttpReply reply;
  HeaderList list(headers);
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, list.list);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, ContentEncoding);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &reply.contentEncoding);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(easy_, CURLOPT_CAINFO, ca_.empty() ? nullptr : ca_.c_str());
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(easy_, CURLOPT_RESOLVE, resolve_);
  reply.code = curl_easy_perform(easy_);
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &reply.status);
  // The buffer stays empty when libcurl has no detail to add; the general text for the code stands
  // in then.
  if (reply.code != CURLE_OK) reply.error = error[0] ? error : curl_easy_strerror(reply.code);
  // Nothing set for one request may leak into the next.
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
  // The buffer is a local array, so the handle must not keep its address after the return.
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, nullptr);
  // PostForm frees its mime structure as soon as this returns.
  curl_easy_setopt(easy_, CURLOPT_MIMEPOST, nullptr);
  curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  return reply;
}

HttpReply CurlClient::Post(const std::string& url, const std::string& body,
                           std::vector<std::string> headers) {
  curl_easy_setopt(easy_, CURLOPT_POST, 1L);
  // Has to precede COPYPOSTFIELDS, which copies this many bytes; without a size the copy would end
  // at the first NUL in the body.
  curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(easy_, CURLOPT_COPYPOSTFIELDS, body.c_str());
  return Perform(url, headers);
}

HttpReply CurlClient::PostForm(const std::string& url, const std::string& content,
                               const std::string& partName, const std::string& fileName,
                               const std::string& type, std::vector<std::string> headers) {
  curl_mime* mime = curl_mime_init(easy_);
  curl_mimepart* part = curl_mime_addpart(mime);
  curl_mime_name(part, partName.c_str());
  curl_mime_data(part, content.data(), content.size());
  curl_mime_filename(part, fileName.c_str());
  curl_mime_type(part, type.c_str());
  curl_easy_setopt(easy_, CURLOPT_MIMEPOST, mime);
  HttpReply reply = Perform(url, headers);
  curl_mime_free(mime);
  return reply;
}

HttpReply CurlClient::Get(const std::string& url, std::vector<std::string> headers) {
  curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  return Perform(url, headers);
}

}  // namespace integration
