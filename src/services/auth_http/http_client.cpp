/*
 * Performs one HTTPS exchange per call over libcurl, with the request builders, header lookup and
 * form encoding around it. The perform method sets up an easy handle, chooses the source of the
 * request body, runs the transfer and releases the handle. Meanwhile libcurl calls on_header and
 * on_body, which fill a Transfer on perform's stack, enforce the size limit and record failures
 * that perform turns into text afterwards. Connections, TLS sessions and DNS answers are kept
 * between calls in the client's Share.
 */
#include "services/auth_http/http_client.h"
#include "services/auth_http/url.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace tolvarek_desktop::services {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts are needed because tolower is undefined for negative values, which a plain
           // char above 127 can hold.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Gives the first match when a name is repeated. The pointer leads into the list and is lost once
// the list changes.
const std::string* find_in(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return &value;
  return nullptr;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared by perform and the callbacks. The body goes to body_fd when that is set, otherwise
// to response.body, and received counts whichever is in use.
struct Transfer {
  HttpResponse response;
  std::size_t max_body = 0;
  bool too_large = false;
  // The body's file (`HttpRequest::response_file`), what it holds so far, and a failed write.
  int body_fd = -1;
  std::size_t body_file_bytes = 0;
  int write_error = 0;

  std::size_t received() const { return body_fd >= 0 ? body_file_bytes : response.body.size(); }
};

// A write may take less than offered, so the loop goes on from there: if 60 of 100 bytes were
// taken, the next call offers the last 40. On false, errno holds the reason.
bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write of zero bytes sets no errno, and perform recognises a failed write only by a
      // nonzero value.
      if (w == 0) errno = EIO;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Returning less than was handed in ends the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Subtracting avoids an overflowing sum, and cannot wrap since received never passes max_body.
  // With a limit of 100 and 90 received, 10 more bytes pass and 11 end the transfer.
  if (n > t.max_body - t.received()) {
    t.too_large = true;
    return 0;
  }
  if (t.body_fd >= 0) {
    if (!write_all(t.body_fd, data, n)) {
      t.write_error = errno;
      return 0;
    }
    t.body_file_bytes += n;
    return n;
  }
  t.response.body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // A new status line (after a 100 Continue) starts the header list again.
  if (line.starts_with("HTTP/")) {
    t.response.headers.clear();
    return size * count;
  }
  const auto colon = line.find(':');
  // The blank line that closes the headers has no colon; reporting it as taken lets the transfer
  // go on.
  if (colon == std::string_view::npos) return size * count;
  auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
      v.remove_suffix(1);
    return v;
  };
  // Only the first colon separates, so a value holding a time such as 10:30 stays whole.
  t.response.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  // A large body announced by its length is received into one buffer, not regrown as it comes,
  // as long as the request accepts that much; a longer announcement ends the exchange at once.
  // A length that does not parse is no failure: the body's own bytes are counted as they come.
  if (same_name(t.response.headers.back().first, "Content-Length")) {
    const std::string& value = t.response.headers.back().second;
    std::uint64_t announced = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), announced);
    // Both tests are needed: from_chars stops at the first non-digit without an error, so "12abc"
    // would otherwise count as 12.
    if (ec == std::errc() && end == value.data() + value.size()) {
      if (announced > t.max_body) {
        t.too_large = true;
        return 0;
      }
      if (t.body_fd >= 0) return size * count;
      // Reserving only saves regrowth, so a failed allocation is ignored; the exception must not
      // travel through libcurl's C code.
      try {
        t.response.body.reserve(static_cast<std::size_t>(announced));
      } catch (const std::exception&) {
      }
    }
  }
  return size * count;
}

// A request body read from a file as libcurl sends it, from the start again when it rewinds.
struct FileReader {
  int fd = -1;
  std::uint64_t offset = 0;
  ~FileReader() {
    if (fd >= 0) ::close(fd);
  }
};

// The position comes from offset, not from the descriptor, so a rewind by seek_file_body takes
// effect on the next call. At the end of the file pread gives 0, which tells libcurl the body is
// finished.
std::size_t read_file_body(char* buffer, std::size_t size, std::size_t count, void* arg) {
  auto& r = *static_cast<FileReader*>(arg);
  while (true) {
    const ssize_t n = ::pread(r.fd, buffer, size * count, static_cast<off_t>(r.offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CURL_READFUNC_ABORT;
    r.offset += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  }
}

int seek_file_body(void* arg, curl_off_t offset, int origin) {
  // CANTSEEK leaves libcurl free to find another way, where FAIL would end the transfer.
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  static_cast<FileReader*>(arg)->offset = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Multipart data is read straight from the request, never copied: an invoice may weigh 10 MiB.
struct PartReader {
  const std::string* data = nullptr;
  std::size_t offset = 0;
};

// Copies the smaller of the room offered and what is left. With 8 of 10 bytes read and room for 16
// it copies 2; the next call copies 0, which ends the part.
std::size_t read_part(char* buffer, std::size_t size, std::size_t count, void* arg) {
  auto& r = *static_cast<PartReader*>(arg);
  const std::size_t n = std::min(size * count, r.data->size() - r.offset);
  std::memcpy(buffer, r.data->data() + r.offset, n);
  r.offset += n;
  return n;
}

int seek_part(void* arg, curl_off_t offset, int origin) {
  auto& r = *static_cast<PartReader*>(arg);
  // An offset equal to the size is allowed and means the end; a larger one would make the
  // subtraction in read_part wrap to a huge length.
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > r.data->size()) return CURL_SEEKFUNC_FAIL;
  r.offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

}  // namespace

HttpRequest HttpRequest::get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

// The value is serialised here, so later changes to it do not reach the request. dump throws when
// a string is not valid UTF-8.
HttpRequest HttpRequest::post_json(std::string url, const nlohmann::json& value) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = value.dump();
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

HttpRequest HttpRequest::post_form(std::string url, const std::vector<std::pair<std::string, std::string>>& fields) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = form_encode(fields);
  r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  return r;
}

// No Content-Type is set, because libcurl writes it with the boundary it chooses.
HttpRequest HttpRequest::post_multipart(std::string url, std::vector<MultipartPart> parts) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.multipart = std::move(parts);
  return r;
}

HttpRequest& HttpRequest::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

const std::string* HttpRequest::find_header(std::string_view name) const { return find_in(headers, name); }

const std::string* HttpResponse::find_header(std::string_view name) const { return find_in(headers, name); }

// Order and repeated keys are kept: a=1 and b=2 give "a=1&b=2", and no fields give an empty
// string.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  bool first = true;
  for (const auto& [key, value] : fields) {
    if (!first) out += '&';
    first = false;
    out += encode_query_component(key, true);
    out += '=';
    out += encode_query_component(value, true);
  }
  return out;
}

// Requires both a valid certificate chain and a certificate name that matches the host. A
// non-empty SSL_CERT_FILE names the bundle used in place of libcurl's default one.
void apply_tls_trust(void* curl_easy_handle) {
  CURL* curl = static_cast<CURL*>(curl_easy_handle);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  const char* file = std::getenv("SSL_CERT_FILE");
  if (file && *file) curl_easy_setopt(curl, CURLOPT_CAINFO, file);
}

// The share handle lets every request reuse connections, TLS sessions and DNS answers; libcurl
// asks for a lock per kind of data.
struct HttpClient::Share {
  CURLSH* handle = nullptr;
  // One mutex per curl_lock_data value, which serves as the index.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  Share() {
    handle = curl_share_init();
    // Without a handle perform leaves sharing out, and requests still run.
    if (!handle) return;
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    // libcurl hands this address back to lock and unlock, so the object must not move; HttpClient
    // keeps it on the heap.
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~Share() {
    if (handle) curl_share_cleanup(handle);
  }
};

HttpClient::HttpClient(Options options) : options_(options) {
  global_init();
  share_ = std::make_unique<Share>();
}

HttpClient::~HttpClient() = default;

std::variant<HttpResponse, std::string> HttpClient::perform(const HttpRequest& request) const {
  CURL* curl = curl_easy_init();
  if (!curl) return std::string("cannot start an HTTP request");
  Transfer t;
  t.max_body = request.max_response_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  // libcurl would otherwise announce "Expect: 100-continue" for larger bodies and wait for it.
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  apply_tls_trust(curl);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  // Zero leaves the option unset, and libcurl then puts no limit on the whole transfer.
  if (options_.total_timeout.count() > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
  if (share_->handle) curl_easy_setopt(curl, CURLOPT_SHARE, share_->handle);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  // The answer's file, open before anything is sent; removed again unless a whole answer came.
  struct AnswerFile {
    const std::string* path = nullptr;
    int fd = -1;
    bool keep = false;
    ~AnswerFile() {
      if (fd >= 0) ::close(fd);
      if (path && !keep) ::unlink(path->c_str());
    }
  } answer_file;
  if (!request.response_file.empty()) {
    // O_TRUNC drops what an earlier file held before anything is sent; 0600 gives a newly created
    // file to its owner alone.
    answer_file.fd = ::open(request.response_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (answer_file.fd < 0) {
      // Saved first, as the clean-up calls may change errno.
      const int error = errno;
      curl_slist_free_all(headers);
      curl_easy_cleanup(curl);
      return std::string("write response file: ") + std::strerror(error);
    }
    // Set only after a successful open, so a file that could not be opened is not unlinked.
    answer_file.path = &request.response_file;
    t.body_fd = answer_file.fd;
  }

  curl_mime* mime = nullptr;
  FileReader file_body;
  // Sized once and never grown, since libcurl holds a pointer to each element until the transfer
  // ends.
  std::vector<PartReader> readers(request.multipart.size());
  // The first source that applies wins: parts, nothing for a GET, body_file, body_view, then body.
  if (!request.multipart.empty()) {
    mime = curl_mime_init(curl);
    for (std::size_t i = 0; i < request.multipart.size(); ++i) {
      const MultipartPart& part = request.multipart[i];
      curl_mimepart* p = curl_mime_addpart(mime);
      curl_mime_name(p, part.name.c_str());
      readers[i].data = part.shared_data ? part.shared_data.get() : &part.data;
      // The null argument is the free callback: readers owns the state, so libcurl has nothing to
      // release.
      curl_mime_data_cb(p, static_cast<curl_off_t>(readers[i].data->size()), read_part, seek_part, nullptr,
                        &readers[i]);
      if (!part.filename.empty()) curl_mime_filename(p, part.filename.c_str());
      if (!part.content_type.empty()) curl_mime_type(p, part.content_type.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  } else if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (!request.body_file.empty()) {
    file_body.fd = ::open(request.body_file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (file_body.fd < 0 || ::fstat(file_body.fd, &st) != 0) {
      curl_slist_free_all(headers);
      curl_easy_cleanup(curl);
      return std::string("read body file: ") + std::strerror(errno);
    }
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(st.st_size));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_file_body);
    curl_easy_setopt(curl, CURLOPT_READDATA, &file_body);
    // Lets libcurl send the body again, for instance when a reused connection turns out to be
    // closed.
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, seek_file_body);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &file_body);
  } else if (!request.body_view.empty()) {
    // The explicit size lets the body contain zero bytes. libcurl does not copy the data, so it
    // must stay in place until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_view.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body_view.data());
  } else {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  }
  // This replaces only the method word: a PUT is sent like a POST, body included, under its own
  // name.
  if (request.method != "GET" && request.method != "POST")
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());

  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.response.status);
  // curl_easy_cleanup frees neither the parts nor the header list, and the transfer reads both, so
  // they are released here.
  if (mime) curl_mime_free(mime);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  std::optional<std::string> failure;
  // The recorded causes come before rc, because a callback that stops the transfer leaves libcurl
  // with only a general error.
  if (t.too_large)
    failure =
        "response body larger than the " + std::to_string(request.max_response_bytes) + " bytes this request accepts";
  else if (t.write_error != 0) failure = std::string("write response file: ") + std::strerror(t.write_error);
  else if (rc != CURLE_OK) failure = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
  if (answer_file.fd >= 0) {
    // Closed by hand because close can report a failed write, which the destructor would ignore.
    // Resetting fd then prevents a second close.
    const int closed = ::close(answer_file.fd);
    answer_file.fd = -1;
    if (closed != 0 && !failure) failure = std::string("write response file: ") + std::strerror(errno);
    // A complete answer keeps its file whatever the status, so the body of a 404 stays there too.
    answer_file.keep = !failure;
  }
  if (failure) return std::move(*failure);
  return std::move(t.response);
}

}  // namespace tolvarek_desktop::services
