// The firmware package download with libcurl's easy interface: one transfer
// per call, bounded in time and size, only over the schemes the service
// advertises, with the server's certificate checked.
#include "Tavix_Vireon_FirmwareDownload.h"

#include <curl/curl.h>
#include <dirent.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "MIVArNames.h"
#include "platform/clock.h"

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kPrefix[] = "Q48v_Firmware_";
constexpr char kSuffix[] = ".tar.gz";
// The temporary name: no package name, so the daemon never takes it.
constexpr char kTempTemplate[] = ".download-XXXXXX";

// A server that does not answer a connection in this time is given up.
constexpr seconds kConnectWait(30);
// A transfer that receives nothing for this long has stalled.
constexpr seconds kStallWait(30);
// The whole transfer: 150 MiB even over a slow link.
constexpr seconds kTransferWait(30 * 60);

long ScaledMs(microseconds d) {
  const long ms = static_cast<long>(std::chrono::duration_cast<milliseconds>(platform::Scaled(d)).count());
  return ms < 1 ? 1 : ms;
}

struct Sink {
  FILE* file;
  int64_t written;
  platform::Clock::time_point lastData;
};

// The transfer's write callback: writes the items and returns how many were
// written; a short count (a full disk, or a package past the size bound)
// makes libcurl end the transfer with an error.
size_t write_data(void* ptr, size_t size, size_t nmemb, void* stream) {
  Sink* sink = static_cast<Sink*>(stream);
  sink->lastData = platform::Clock::now();
  const int64_t bytes = static_cast<int64_t>(size * nmemb);
  if (sink->written + bytes > TV_FIRMWARE_MAX_BYTES) {
    printf("firmware package larger than %lld bytes: transfer ended", static_cast<long long>(TV_FIRMWARE_MAX_BYTES));
    return 0;
  }
  const size_t items = fwrite(ptr, size, nmemb, sink->file);
  sink->written += static_cast<int64_t>(items * size);
  return items;
}

// Ends a transfer that has received nothing for the stall bound (measured
// on the system's clock, so tests keep it in proportion).
int Progress(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const Sink* sink = static_cast<const Sink*>(clientp);
  return platform::Clock::now() - sink->lastData > platform::Scaled(kStallWait) ? 1 : 0;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A completed HTTP transfer must have been answered with success: a redirect
// is not followed, and its body is no package.
bool AnsweredWithSuccess(CURL* curl) {
  const char* scheme = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_SCHEME, &scheme) != CURLE_OK || !scheme) return false;
  if (strcasecmp(scheme, "http") != 0 && strcasecmp(scheme, "https") != 0) return true;
  long code = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) return false;
  if (code < 200 || code > 299) {
    printf("firmware download answered %ld", code);
    return false;
  }
  return true;
}

}  // namespace

std::string TvUriFileName(const std::string& uri) {
  const size_t slash = uri.rfind('/');
  return slash == std::string::npos ? uri : uri.substr(slash + 1);
}

std::string TvUriForPrinting(const std::string& uri) {
  // Only what libcurl's own parser makes of the URI, and of that only the
  // scheme, the host, the port and the path: the user information never,
  // whatever it holds. An '@' the parser did not take for the end of the user
  // information (a password with '/', '?' or '#' in it) may have left part of
  // a password in the host, the port or the path: nothing is printed then, as
  // for a URI that does not parse.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, uri.c_str(), 0) != CURLUE_OK) return std::string();
  auto part = [&](CURLUPart which, std::string* out) {
    char* text = nullptr;
    if (curl_url_get(url.get(), which, &text, 0) != CURLUE_OK || text == nullptr) return false;
    *out = text;
    curl_free(text);
    return true;
  };
  std::string scheme, host, port, path, user;
  if (!part(CURLUPART_SCHEME, &scheme) || !part(CURLUPART_HOST, &host)) return std::string();
  const bool hasPort = part(CURLUPART_PORT, &port);
  if (!part(CURLUPART_PATH, &path)) path.clear();
  const bool hasUser = part(CURLUPART_USER, &user);
  if (uri.find('@') != std::string::npos && !hasUser) return std::string();
  std::string printed = scheme + "://" + host + (hasPort ? ":" + port : std::string()) + path;
  if (printed.find('@') != std::string::npos) return std::string();
  return printed;
}

bool TvIsPackageName(const std::string& name) {
  const size_t p = strlen(kPrefix);
  return name.size() >= p + strlen(kSuffix) && strncasecmp(name.c_str(), kPrefix, p) == 0 &&
         EndsWithNoCase(name, kSuffix);
}

bool TvMakeFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return false;
  return std::filesystem::is_directory(folder, ec);
}

bool TvFolderHoldsPackage(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;  // no folder: nothing can be written there either
  bool found = false;
  while (const dirent* e = readdir(dir)) {
    if (TvIsPackageName(e->d_name)) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

TvDownload TvDownloadPackage(const std::string& uri, const std::string& folder, const std::string& name) {
  GlobalInit();
  CURL* curl = curl_easy_init();
  if (!curl) return TvDownload::kNoHandle;
  std::string temp = folder + kTempTemplate;
  const int fd = mkstemp(temp.data());
  // Readable as a file created by fopen would be, whoever runs the daemon.
  FILE* file = fd >= 0 && fchmod(fd, 0644) == 0 ? fdopen(fd, "wb") : nullptr;
  if (!file) {
    if (fd >= 0) {
      close(fd);
      unlink(temp.c_str());
    }
    curl_easy_cleanup(curl);
    return TvDownload::kNoFile;
  }
  Sink sink = {file, 0, platform::Clock::now()};
  curl_easy_setopt(curl, CURLOPT_URL, uri.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, TV_FIRMWARE_SCHEMES);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, TV_FIRMWARE_SCHEMES);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // The object manager runs providers on several threads: no signals.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, ScaledMs(kConnectWait));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, ScaledMs(kTransferWait));
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(TV_FIRMWARE_MAX_BYTES));
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  const CURLcode res = curl_easy_perform(curl);
  printf("curl result: %d (%s)", static_cast<int>(res), curl_easy_strerror(res));
  const bool complete = res == CURLE_OK && AnsweredWithSuccess(curl);
  curl_easy_cleanup(curl);
  const bool written = fflush(file) == 0 && fsync(fileno(file)) == 0;
  const bool closed = fclose(file) == 0;
  if (!complete || !written || !closed) {
    unlink(temp.c_str());
    return TvDownload::kFailed;
  }
  // The package name only now, and never over a file of that name.
  const std::string target = folder + name;
  const bool linked = link(temp.c_str(), target.c_str()) == 0;
  unlink(temp.c_str());
  return linked ? TvDownload::kDone : TvDownload::kNameTaken;
}
