/*
 * Speaks to the backup service with signed requests and moves containers to and from the storage
 * addresses it hands out. Each service call builds a small ordered JSON body, signs its compact
 * text, sends the values with the signed fields, and reads the reply strictly. Service calls and
 * blob transfers use separate HttpClient objects with their own timeouts, but follow the same
 * policy: transport failures and 5xx answers are retried after a growing delay, other refusals
 * throw at once. The URL, status and snapshot helpers sit outside the class so that other callers
 * can share them.
 */
#include "services/backup/remote_client.h"

#include <chrono>
#include <thread>

#include "crypto/random.h"
#include "logging/log.h"
#include "runtime/env.h"
#include "services/auth_http/entry.h"
#include "services/backup/backup_error.h"
#include "services/backup/remote_auth.h"
#include "services/backup/strict_json.h"

namespace tolvarek_desktop::services::backup {

namespace {

constexpr const char* kTarget = "backup";
constexpr const char* kDefaultServiceUrl = "https://backup.tolvarek.app";
// Counts the first try, so a call sleeps at most twice.
constexpr int kAttempts = 3;

// The address as it may be logged: never the signed query string.
std::string log_url(const std::string& url) { return url.substr(0, url.find('?')); }

// The service's error code of a refusal ({"error": "KEY_NOT_FOUND"}), as " (CODE)": without it
// the push could never tell an unknown device key from any other refusal. Only a short code of
// capitals, digits and "_" is kept, so nothing else of the body reaches a text.
std::string service_code(const std::string& body) {
  try {
    auto j = nlohmann::json::parse(body);
    // Any other shape yields an empty text, and the refusal is then reported by its status alone.
    if (!j.is_object() || !j.contains("error") || !j["error"].is_string()) return {};
    const std::string code = j["error"].get<std::string>();
    if (code.empty() || code.size() > 64) return {};
    for (char c : code)
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return {};
    return " (" + code + ")";
  } catch (const std::exception&) {
    // A body that is not JSON, such as a proxy's HTML page, must not hide the HTTP status being
    // reported.
    return {};
  }
}

}  // namespace

// Lets callers append paths that start with "/" without doubling it. Several trailing slashes all
// go, and a text of slashes alone becomes empty.
std::string trim_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::string backup_service_url(const std::string& api_base_url) {
  // The environment value wins over the derived address and is returned untrimmed; the client
  // constructors trim it.
  if (auto v = runtime::text_env("BACKUP_SERVICE_URL")) return *v;
  const std::string base = trim_slashes(api_base_url);
  const auto scheme = base.find("://");
  if (scheme != std::string::npos && base.compare(scheme + 3, 4, "api.") == 0)
    return base.substr(0, scheme) + "://backup." + base.substr(scheme + 7);
  // Reached by any API address whose host does not begin with "api.", a local one included.
  return kDefaultServiceUrl;
}

std::string status_text(long status) {
  // Stays in place for codes not listed below: 418 gives "418 <unknown status code>".
  const char* phrase = "<unknown status code>";
  switch (status) {
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 413: phrase = "Payload Too Large"; break;
    case 422: phrase = "Unprocessable Entity"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    default: break;
  }
  return std::to_string(status) + " " + phrase;
}

std::chrono::milliseconds retry_delay(int attempt) {
  std::array<unsigned char, 1> jitter{};
  crypto::random_bytes(jitter);
  // Attempt 1 waits 200 to 299 ms and attempt 2 waits 400 to 499 ms; the cap holds later ones
  // below 12900 ms. The attempt must be at least 1, since a negative shift is undefined, and the
  // retry loops skip the delay on attempt 0.
  const int shift = std::min(attempt - 1, 6);
  return std::chrono::milliseconds((200 << shift) + (jitter[0] % 100));
}

RemoteSnapshot snapshot_from_json(const nlohmann::json& j) {
  RemoteSnapshot s;
  s.snapshot_id = read_text(j, "snapshot_id");
  s.size_bytes = read_u64(j, "size_bytes", UINT64_MAX);
  s.sha256 = read_text(j, "sha256");
  s.created_at = read_text(j, "created_at");
  return s;
}

std::vector<RemoteSnapshot> snapshots_from_json(const nlohmann::json& j) {
  const auto& data = required_field(j, "data");
  // Thrown as a plain exception: each caller's reader catches it and adds its own context.
  if (!data.is_array()) throw std::runtime_error("invalid type for `data`: expected a sequence");
  std::vector<RemoteSnapshot> out;
  // An entry that fails to read fails the whole listing, so callers never work from a partial one.
  for (const auto& e : data) out.push_back(snapshot_from_json(e));
  return out;
}

// The result of sign. The calls take only the fields from it and build what they send separately,
// so the values sent must be the ones that were signed.
struct RemoteBackupClient::Signed {
  std::string body;
  SignedFields fields;
};

RemoteBackupClient::RemoteBackupClient(std::string base_url, std::shared_ptr<const CryptoTransportService> keys,
                                       Clock clock, RemoteTimeouts timeouts)
    : base_url_(trim_slashes(std::move(base_url))), keys_(std::move(keys)), clock_(std::move(clock)) {
  try {
    // Service calls and transfers differ in the second timeout, because a container may need far
    // longer than a JSON reply.
    http_ = std::make_unique<HttpClient>(HttpClient::Options{std::chrono::milliseconds(10000), timeouts.service});
  } catch (const std::exception& e) {
    throw BackupError(std::string("http build: ") + e.what());
  }
  try {
    http_blob_ = std::make_unique<HttpClient>(HttpClient::Options{std::chrono::milliseconds(10000), timeouts.transfer});
  } catch (const std::exception& e) {
    throw BackupError(std::string("http_blob build: ") + e.what());
  }
  // An empty clock function would throw when called in sign, so it is replaced here once.
  if (!clock_) clock_ = system_clock_ms;
}

std::uint64_t RemoteBackupClient::system_clock_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  // A system clock set before 1970 gives a negative count, which the cast would turn into a huge
  // timestamp.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

RemoteBackupClient::Signed RemoteBackupClient::sign(const nlohmann::ordered_json& body) const {
  Signed out;
  // The ordered JSON type keeps keys in the order they were inserted, so the order of assignments
  // in each caller is part of the signed text. Reordering them changes the signature.
  out.body = body.dump();
  // A new nonce for each sign call, so two calls with the same body still carry different
  // signatures.
  auto nonce = crypto::random_array<16>();
  if (!keys_) throw BackupError("sign: signing key not available");
  out.fields = signed_request_fields(*keys_, nonce, out.body, clock_());
  return out;
}

// The retry loop of the service calls: the same request on every attempt.
HttpResponse RemoteBackupClient::service_call(const HttpRequest& request) const {
  // Holds only the latest failure, which ends up in the final message.
  std::string remembered;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(retry_delay(attempt));
    auto outcome = http_->perform(request);
    // The outcome holds either a transport error text or a response, so the response may be taken
    // only after this test.
    if (auto* transport = std::get_if<std::string>(&outcome)) {
      remembered = "network: " + *transport;
      TLOG_WARN(kTarget, "transient network error, will retry", {"attempt", attempt},
                {"log_url", log_url(request.url)});
      continue;
    }
    HttpResponse& response = std::get<HttpResponse>(outcome);
    // The name is a reference into the outcome, so a plain return would copy the whole body.
    if (response.status >= 200 && response.status < 300) return std::move(response);
    if (response.status >= 500 && response.status < 600) {
      remembered = "HTTP " + status_text(response.status);
      TLOG_WARN(kTarget, "server error, will retry", {"attempt", attempt}, {"status", response.status},
                {"log_url", log_url(request.url)});
      continue;
    }
    // Redirects and 4xx answers end the call at once. The appended code gives texts like "HTTP 404
    // Not Found (KEY_NOT_FOUND)", which the push searches to decide whether to register its key
    // again.
    throw BackupError("HTTP " + status_text(response.status) + service_code(response.body));
  }
  throw BackupError("max retries exceeded: " + remembered);
}

namespace {

nlohmann::json parse_reply(const std::string& body) {
  try {
    return parse_strict_json(body);
  } catch (const std::exception& e) {
    throw BackupError(std::string("json parse: ") + e.what());
  }
}

template <typename F>
auto decode_reply(const std::string& body, F read) {
  // Kept outside the try: parse_reply already adds the "json parse: " prefix, and catching its
  // error below would add it twice.
  nlohmann::json j = parse_reply(body);
  try {
    return read(j);
  } catch (const std::exception& e) {
    throw BackupError(std::string("json parse: ") + e.what());
  }
}

HttpRequest signed_json_post(const std::string& url, nlohmann::json body) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  // This JSON type sorts its keys, so the text sent differs in order from the text signed.
  request.body = body.dump();
  request.header("Content-Type", "application/json");
  return request;
}

// Query values keep only the unreserved characters, as in a path segment ("~" kept, "*" and blanks
// encoded), the form the service decodes before it checks the signature.
std::string signed_query(const std::string& license_sub, const SignedFields& f) {
  // Base64 can contain "+", "/" and "=", which would be misread in a query if left unencoded.
  return "license_sub=" + encode_path_segment(license_sub) + "&nonce=" + encode_path_segment(f.nonce) +
         "&timestamp=" + std::to_string(f.timestamp) + "&signature=" + encode_path_segment(f.signature);
}

}  // namespace

InitResponse RemoteBackupClient::init(const std::string& license_sub, const std::string& sha256,
                                      std::uint64_t size_bytes) const {
  nlohmann::ordered_json body;
  // The signed order is license_sub, size_bytes, sha256. The signed fields are not part of this
  // body, as they do not exist until it is signed.
  body["license_sub"] = license_sub;
  body["size_bytes"] = size_bytes;
  body["sha256"] = sha256;
  Signed s = sign(body);
  nlohmann::json sent = {{"license_sub", license_sub}, {"nonce", s.fields.nonce},
                         {"sha256", sha256},           {"signature", s.fields.signature},
                         {"size_bytes", size_bytes},   {"timestamp", s.fields.timestamp}};
  HttpResponse reply = service_call(signed_json_post(base_url_ + "/snapshots/init", sent));
  return decode_reply(reply.body, [](const nlohmann::json& j) {
    // All three fields are required, even though the push itself uses only the id and the upload
    // address.
    return InitResponse{read_text(j, "snapshot_id"), read_text(j, "upload_url"), read_text(j, "s3_key")};
  });
}

void RemoteBackupClient::complete(const std::string& license_sub, const std::string& snapshot_id) const {
  nlohmann::ordered_json body;
  body["license_sub"] = license_sub;
  // The id is signed here but sent only in the path, not in the JSON below.
  body["snapshot_id"] = snapshot_id;
  Signed s = sign(body);
  nlohmann::json sent = {{"license_sub", license_sub},
                         {"nonce", s.fields.nonce},
                         {"signature", s.fields.signature},
                         {"timestamp", s.fields.timestamp}};
  // The reply's body is ignored: any 2xx counts as done, and anything else has already thrown.
  service_call(
      signed_json_post(base_url_ + "/snapshots/" + encode_path_segment(snapshot_id) + "/complete", std::move(sent)));
}

std::vector<RemoteSnapshot> RemoteBackupClient::list(const std::string& license_sub) const {
  nlohmann::ordered_json body;
  // A GET has no body, so this JSON is only signed; its value travels in the query string.
  body["license_sub"] = license_sub;
  Signed s = sign(body);
  HttpResponse reply = service_call(HttpRequest::get(base_url_ + "/snapshots?" + signed_query(license_sub, s.fields)));
  return decode_reply(reply.body, [](const nlohmann::json& j) { return snapshots_from_json(j); });
}

std::string RemoteBackupClient::download_url(const std::string& license_sub, const std::string& snapshot_id) const {
  nlohmann::ordered_json body;
  body["license_sub"] = license_sub;
  // The signature covers the id too, and the query repeats it beside the path so that both signed
  // values are in the request.
  body["snapshot_id"] = snapshot_id;
  Signed s = sign(body);
  const std::string url =
      base_url_ + "/snapshots/" + encode_path_segment(snapshot_id) +
      "/download?license_sub=" + encode_path_segment(license_sub) + "&snapshot_id=" + encode_path_segment(snapshot_id) +
      "&nonce=" + encode_path_segment(s.fields.nonce) + "&timestamp=" + std::to_string(s.fields.timestamp) +
      "&signature=" + encode_path_segment(s.fields.signature);
  HttpResponse reply = service_call(HttpRequest::get(url));
  // The address returned is meant for get_blob_file, which fetches it without signing anything.
  return decode_reply(reply.body, [](const nlohmann::json& j) { return read_text(j, "download_url"); });
}

void RemoteBackupClient::remove(const std::string& license_sub, const std::string& snapshot_id) const {
  nlohmann::ordered_json body;
  body["license_sub"] = license_sub;
  Signed s = sign(body);
  HttpRequest request;
  request.method = "DELETE";
  request.url =
      base_url_ + "/snapshots/" + encode_path_segment(snapshot_id) + "?" + signed_query(license_sub, s.fields);
  // Returns normally on any 2xx and throws otherwise; the push's retention loop swallows that
  // exception.
  service_call(request);
}

void RemoteBackupClient::put_blob(const std::string& upload_url, const std::vector<unsigned char>& bytes) const {
  // The bytes are sent from where they are.
  put_body(upload_url, [&](HttpRequest& request) { request.body_view = bytes; });
}

void RemoteBackupClient::put_blob_file(const std::string& upload_url, const std::filesystem::path& file) const {
  // Only the path is handed over, so the file must stay in place and unchanged until this returns,
  // retries included.
  put_body(upload_url, [&](HttpRequest& request) { request.body_file = file.string(); });
}

namespace {

// One blob transfer with its retries: a transport failure or a 5xx is tried again, a new request
// each attempt. `what` begins every failure text ("put_blob failed: HTTP 403 Forbidden"),
// `operation` names the transfer in the log; `refused` runs after every answer outside 2xx.
void transfer_blob(const HttpClient& http, const std::function<HttpRequest()>& build, std::string_view what,
                   const char* operation, const std::function<void()>& refused = {}) {
  const std::string name(what);
  std::string remembered;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(retry_delay(attempt));
    // The request is built anew each time, so nothing used up by a failed attempt carries over.
    auto outcome = http.perform(build());
    if (std::holds_alternative<std::string>(outcome)) {
      // The transport's own text goes neither into the log nor into the error, unlike in
      // service_call.
      remembered = name + ": transport error";
      TLOG_WARN(kTarget, "transient network error, will retry", {"attempt", attempt}, {"operation", operation});
      continue;
    }
    const long status = std::get<HttpResponse>(outcome).status;
    if (status >= 200 && status < 300) return;
    // Runs before the retry decision, so that cleanup happens both when another attempt follows
    // and when the refusal is final.
    if (refused) refused();
    if (status >= 500 && status < 600) {
      remembered = "HTTP " + status_text(status);
      TLOG_WARN(kTarget, "server error, will retry", {"attempt", attempt}, {"status", status},
                {"operation", operation});
      continue;
    }
    throw BackupError(name + " failed: HTTP " + status_text(status));
  }
  // After three 503 answers an upload reads "put_blob max retries exceeded: HTTP 503 Service
  // Unavailable".
  throw BackupError(name + " max retries exceeded: " + remembered);
}

}  // namespace

void RemoteBackupClient::put_body(const std::string& upload_url, const std::function<void(HttpRequest&)>& body) const {
  transfer_blob(
      *http_blob_,
      [&] {
        // The body callback runs once per attempt, so it must be able to fill a new request each
        // time.
        HttpRequest request;
        request.method = "PUT";
        request.url = upload_url;
        // libcurl writes the content-length of the body itself; a second one would be refused.
        body(request);
        // An opaque body: without a type libcurl would announce a form.
        request.header("Content-Type", "application/octet-stream");
        return request;
      },
      "put_blob", "S3 PUT");
}

void get_blob_file(const HttpClient& http, const std::string& url, const std::filesystem::path& file,
                   std::string_view what, const char* operation) {
  transfer_blob(
      http,
      [&] {
        HttpRequest request = HttpRequest::get(url);
        // Bounds what one download may write to disk, whatever size the listing announced.
        request.max_response_bytes = kMaxBackupDownloadBytes;
        request.response_file = file.string();
        return request;
      },
      what, operation,
      // What came with a refusal is the server's text, not the container.
      [&] {
        // The overload with an error code does not throw on a filesystem error, so a failed
        // deletion cannot replace the HTTP error or stop the retries.
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
      });
}

void RemoteBackupClient::get_blob_file(const std::string& url, const std::filesystem::path& file) const {
  // Without the namespace the name would resolve to this member, which does not take these
  // arguments.
  backup::get_blob_file(*http_blob_, url, file, "get_blob", "S3 GET");
}

}  // namespace tolvarek_desktop::services::backup
