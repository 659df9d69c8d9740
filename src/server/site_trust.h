// Which web sites may do what: the request's Origin against the sites file, and the one
// question at the till for a site in neither list. Every route that prints, opens the drawer,
// sends printer commands or reads the jobs asks here first.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/asio.h"
#include "config/sites.h"
#include "http/http_message.h"

enum class SiteAction {
  print,      // "/print", "/preview", a reprint
  drawer,     // the cash drawer, by header or route
  raw,        // a body of printer commands
  read_jobs,  // the job list and one job
};

// Who sent a request, as far as trust goes.
struct SiteIdentity {
  enum class Kind {
    program,   // no Origin: a program on the till, not a web page
    loopback,  // a page served from this machine
    site,      // a web site, or "null" (a page from a file, a sandboxed frame)
    unknown,   // an Origin header that is no origin: matches no entry, is never asked about
  };
  Kind kind = Kind::program;
  std::string origin;  // normalised for a site or loopback; as sent, cut and made printable, for unknown
};

SiteIdentity identify_site(std::optional<std::string_view> origin_header);

enum class Verdict {
  allowed,
  own_jobs,  // sees and reprints only the jobs it sent itself
  refused,
  ask,       // the till may be asked
};

// `sites` with every entry in its comparable form; an entry that names no origin is left out
// (it stays in the file). "https://a.com/" names https://a.com.
SiteList normalised_sites(const SiteList& sites);

// The decision for `who` doing `action` under `sites` (normalised), without asking anyone.
Verdict decide_site(const SiteList& sites, const SiteIdentity& who, SiteAction action);

// "打印小票", "打开钱箱", ...: what the question and the refusal say the site wants.
std::string_view site_action_text(SiteAction action);

// The question at the till. Blocks for at most the patience it is given; true: allow, false:
// refuse, nothing: nobody answered or nobody can be asked.
using SiteQuestion = std::function<std::optional<bool>(const std::string& origin, const std::string& text,
                                                       std::chrono::milliseconds patience)>;

// "网站 {origin} 请求{action}。允许这个网站吗？"
std::string site_question_text(std::string_view origin, SiteAction action);

struct SiteCheck {
  Verdict verdict = Verdict::allowed;    // allowed, own_jobs or refused: never ask
  std::optional<HttpResponse> refusal;   // the 403 for a refused request
  std::string origin;                    // the identity's origin, kept in the request's job records
};

class SiteTrust : public std::enable_shared_from_this<SiteTrust> {
 public:
  // Memory only, nobody asked: every site may print, no site reads others' jobs.
  SiteTrust() = default;
  SiteTrust(std::filesystem::path file, SiteQuestion question, std::chrono::milliseconds patience = std::chrono::seconds(60));

  // The verdict for the request; one that may ask waits for the answer, holding nothing else.
  // The executor must run one handler at a time.
  asio::awaitable<SiteCheck> check(const HttpRequest& request, SiteAction action);

  // The sites as the file says now; read again when the file changed.
  SiteList current();

 private:
  struct Question;
  asio::awaitable<std::optional<bool>> ask(const std::string& origin, SiteAction action);
  void start_question(const std::shared_ptr<Question>& question, const std::string& origin, SiteAction action);
  void remember(const std::string& origin, bool allow);
  SiteCheck refuse(const SiteIdentity& who, SiteAction action);
  void reload_locked();

  std::filesystem::path file_;
  SiteQuestion question_;
  std::chrono::milliseconds patience_{60000};

  std::mutex write_mutex_;  // one answer written at a time
  std::mutex mutex_;
  SitesFile loaded_;
  SiteList compared_;  // loaded_.sites normalised
  bool broken_ = false;
  std::optional<std::filesystem::file_time_type> stamp_;  // of the file last read; none: missing
  std::uintmax_t size_ = 0;
  bool read_once_ = false;
  std::map<std::string, std::shared_ptr<Question>> asking_;                // one question per site
  std::map<std::string, std::chrono::steady_clock::time_point> warned_;  // last WARN per site
};
