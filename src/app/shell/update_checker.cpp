#include "app/shell/update_checker.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <strings.h>
#include <gio/gio.h>

#include <cctype>
#include <memory>
#include <thread>

#include "app/journal.h"
#include "app/shell/launch.h"
#include "app/shell/settings.h"
#include "app/shell/volumes.h"
#include "formats/json/json_codec.h"
#include "scripting/text.h"

namespace tovrin::shell {
namespace {

constexpr size_t kMaxFeedBytes = 64 * 1024;
constexpr long kTimeoutSeconds = 10;

struct Outcome {
  bool ok = false;
  std::string error;    // when not ok
  std::string version;  // the feed's
  std::string url;      // where the user can get it
};

// libcurl, loaded on the first check: a check is rare, and linking it would map libcurl
// and its dozen libraries (TLS, HTTP/2, LDAP, Kerberos, …) into every client process and
// into the idle daemon.
struct CurlApi {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  CURLU* (*url)();
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
  void (*url_cleanup)(CURLU*);
  void (*free)(void*);
  std::string error;  // why it cannot be used; empty when loaded
};

const CurlApi& Curl() {
  static const CurlApi api = [] {
    CurlApi a{};
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      a.error = std::string("libcurl cannot be loaded: ") + ::dlerror();
      return a;
    }
    a.global_init = reinterpret_cast<decltype(a.global_init)>(::dlsym(lib, "curl_global_init"));
    a.easy_init = reinterpret_cast<decltype(a.easy_init)>(::dlsym(lib, "curl_easy_init"));
    a.easy_setopt = reinterpret_cast<decltype(a.easy_setopt)>(::dlsym(lib, "curl_easy_setopt"));
    a.easy_perform = reinterpret_cast<decltype(a.easy_perform)>(::dlsym(lib, "curl_easy_perform"));
    a.easy_cleanup = reinterpret_cast<decltype(a.easy_cleanup)>(::dlsym(lib, "curl_easy_cleanup"));
    a.easy_strerror = reinterpret_cast<decltype(a.easy_strerror)>(::dlsym(lib, "curl_easy_strerror"));
    a.url = reinterpret_cast<decltype(a.url)>(::dlsym(lib, "curl_url"));
    a.url_set = reinterpret_cast<decltype(a.url_set)>(::dlsym(lib, "curl_url_set"));
    a.url_get = reinterpret_cast<decltype(a.url_get)>(::dlsym(lib, "curl_url_get"));
    a.url_cleanup = reinterpret_cast<decltype(a.url_cleanup)>(::dlsym(lib, "curl_url_cleanup"));
    a.free = reinterpret_cast<decltype(a.free)>(::dlsym(lib, "curl_free"));
    if (!a.global_init || !a.easy_init || !a.easy_setopt || !a.easy_perform || !a.easy_cleanup ||
        !a.easy_strerror || !a.url || !a.url_set || !a.url_get || !a.url_cleanup || !a.free) {
      a.error = "libcurl lacks a function the update checker needs";
    } else if (a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      a.error = "libcurl cannot start";
    }
    return a;
  }();
  return api;
}

size_t Collect(char* data, size_t size, size_t n, void* out) {
  auto* body = static_cast<std::string*>(out);
  if (body->size() + size * n > kMaxFeedBytes) return 0;  // ends the transfer with an error
  body->append(data, size * n);
  return size * n;
}

// One part of a parsed address; empty when it has none.
std::string UrlPart(const CurlApi& api, CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (api.url_get(u, part, &text, 0) != CURLUE_OK || !text) return {};
  std::string out(text);
  api.free(text);
  return out;
}

// This machine by name or address: "localhost", 127.0.0.0/8, [::1]. The host is the one
// libcurl itself parsed out of the address, so that "http://127.0.0.1.example.org/" or
// "http://localhost:@example.org/" (a user name, then another host) are not taken for it.
bool IsLoopbackHost(const std::string& host) {
  if (strcasecmp(host.c_str(), "localhost") == 0 || host == "[::1]") return true;
  in_addr a{};
  return ::inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// libcurl's progress callback, called about once a second even while nothing arrives:
// a non-zero answer ends the transfer.
int StopRequested(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

// Runs on a background thread: nothing here touches the main thread's state.
Outcome Fetch(const std::string& url, const std::atomic<bool>& stop) {
  Outcome o;
  const CurlApi& api = Curl();
  if (!api.error.empty()) {
    o.error = api.error;
    return o;
  }
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(api.url(), api.url_cleanup);
  if (!parsed || api.url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    o.error = "the feed address is not a URL (" + url + ")";
    return o;
  }
  // The feed is read over https or from a file; plain http only from this machine (a
  // test server, a local mirror), where nobody can alter it on the way.
  std::string scheme = UrlPart(api, parsed.get(), CURLUPART_SCHEME);
  bool loopback_http = scheme == "http" && IsLoopbackHost(UrlPart(api, parsed.get(), CURLUPART_HOST));
  if (scheme != "https" && scheme != "file" && !loopback_http) {
    o.error = "the feed address must be https or file: (" + url + ")";
    return o;
  }
  const char* protocols = loopback_http ? "http" : "https,file";
  std::unique_ptr<CURL, void (*)(CURL*)> curl(api.easy_init(), api.easy_cleanup);
  if (!curl) {
    o.error = "libcurl cannot start";
    return o;
  }
  std::string body;
  char errbuf[CURL_ERROR_SIZE] = "";
  CURL* c = curl.get();
  // The address as parsed above, not parsed again: what was judged is what is fetched.
  api.easy_setopt(c, CURLOPT_CURLU, parsed.get());
  // An older libcurl without these options would fetch from anywhere: refuse instead.
  if (api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols) != CURLE_OK ||
      api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") != CURLE_OK) {
    o.error = "this libcurl cannot limit the feed's protocols (7.85 or later is needed)";
    return o;
  }
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  api.easy_setopt(c, CURLOPT_TIMEOUT, kTimeoutSeconds);
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  api.easy_setopt(c, CURLOPT_USERAGENT, "tovrin/" TOVRIN_VERSION);
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &body);
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  api.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  api.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, StopRequested);
  api.easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&stop));
  CURLcode rc = api.easy_perform(c);
  if (rc != CURLE_OK) {
    o.error = errbuf[0] ? errbuf : api.easy_strerror(rc);
    return o;
  }
  std::string error;
  std::optional<Value> doc = json::Parse(body, "/", &error);
  if (!doc || !doc->is_record()) {
    o.error = "the feed is not a JSON object" + (error.empty() ? std::string() : " (" + error + ")");
    return o;
  }
  const Value* version = doc->record().Find(u"version");
  const Value* where = doc->record().Find(u"url");
  if (!version || !version->is_text() || version->text().empty() ||
      !std::isdigit(static_cast<unsigned char>(version->text()[0]))) {
    o.error = "the feed has no version text";
    return o;
  }
  o.ok = true;
  o.version = version->text_utf8();
  if (where && where->is_text()) o.url = where->text_utf8();
  return o;
}

// A desktop notification on the session bus; when no notification service answers, the
// journal gets `fallback` instead. The call is asynchronous: a slow service does not hold
// up the main loop.
void Notify(const std::string& summary, const std::string& body, std::string fallback) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    JournalLine(fallback);
    g_clear_error(&error);
    return;
  }
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("tovrin"));
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", "Tovrin", 0u, "tovrin-idle", summary.c_str(), body.c_str(), &actions,
                    &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer p) {
        std::unique_ptr<std::string> fallback(static_cast<std::string*>(p));
        GError* e = nullptr;
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &e);
        if (r) {
          g_variant_unref(r);
        } else {
          JournalLine(*fallback + " (no notification: " + e->message + ")");
          g_clear_error(&e);
        }
      },
      new std::string(std::move(fallback)));
  g_object_unref(bus);
}

void Report(const Outcome& o, bool interactive) {
  if (!o.ok) {
    JournalLine("update check: " + o.error);
    if (interactive) Notify("Tovrin could not check for updates", o.error, "update check failed");
    return;
  }
  if (CompareVersions(o.version, TOVRIN_VERSION) > 0) {
    std::string body = "Version " + o.version + " is available (this is " TOVRIN_VERSION ")." +
                       (o.url.empty() ? std::string() : "\n" + o.url);
    Notify("A new version of Tovrin is available", body,
           "update check: version " + o.version + " is available (this is " TOVRIN_VERSION ")" +
               (o.url.empty() ? std::string() : " at " + o.url));
    return;
  }
  if (interactive) {
    Notify("Tovrin is up to date", "Version " TOVRIN_VERSION " is the newest.",
           "update check: version " TOVRIN_VERSION " is the newest");
  }
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  auto next = [](std::string_view& s) -> unsigned long long {
    unsigned long long n = 0;
    size_t i = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && n < 1000000000ULL)
      n = n * 10 + unsigned(s[i++] - '0');
    size_t dot = s.find('.');
    s = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    return n;
  };
  while (!a.empty() || !b.empty()) {
    unsigned long long x = next(a), y = next(b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

UpdateChecker::UpdateChecker(PlistSettings& settings) : now(ElapsedTime), settings_(settings) {}

UpdateChecker::~UpdateChecker() { Stop(); }

void UpdateChecker::Stop() {
  stop_->store(true);
  std::vector<Flight> flights;
  {
    std::lock_guard<std::mutex> lock(flights_mu_);
    flights.swap(flights_);
  }
  for (Flight& f : flights) f.thread.join();
}

bool UpdateChecker::UpdateIfDue() {
  if (!settings_.GetBool(key::kCheckForUpdates)) return false;
  double last = settings_.GetDate(key::kLastUpdateCheck);
  if (!(now() - last > kUpdateInterval)) return false;
  Check(false);
  return true;
}

void UpdateChecker::CheckInBackground() { Check(false); }

void UpdateChecker::CheckWithInterface() { Check(true); }

void UpdateChecker::Check(bool interactive) {
  // Saved before the outcome is known: a check that hangs or fails still counts.
  settings_.Set(key::kLastUpdateCheck, Value::DateAt(now()));
  std::string url = settings_.GetText(key::kUpdateFeedURL);
  if (url.empty()) {
    if (interactive) JournalLine("update check: no update feed is set (the updateFeedURL setting)");
    if (on_checked) on_checked();
    return;
  }
  if (stop_->load()) return;
  Curl();  // loaded here, on the main thread: curl_global_init is not thread-safe
  GMainContext* main = g_main_context_ref_thread_default();
  std::lock_guard<std::mutex> lock(flights_mu_);
  // Threads of checks that have ended are joined here, so that they do not pile up.
  std::erase_if(flights_, [](Flight& f) {
    if (!f.done->load()) return false;
    f.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([this, url, interactive, main, stop = stop_, done] {
    auto* o = new Outcome(Fetch(url, *stop));
    if (stop->load()) {  // the process is ending: nobody is left to tell
      delete o;
      g_main_context_unref(main);
      done->store(true);
      return;
    }
    struct Done {
      UpdateChecker* self;
      Outcome* o;
      bool interactive;
    };
    g_main_context_invoke_full(main, G_PRIORITY_DEFAULT, +[](gpointer p) -> gboolean {
      auto* d = static_cast<Done*>(p);
      Report(*d->o, d->interactive);
      if (d->self->on_checked) d->self->on_checked();
      delete d->o;
      delete d;
      return G_SOURCE_REMOVE;
    }, new Done{this, o, interactive}, nullptr);
    g_main_context_unref(main);
    done->store(true);
  });
  flights_.push_back({std::move(thread), std::move(done)});
}

}  // namespace tovrin::shell
