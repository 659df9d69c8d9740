// The trust decision and the question. Requests without an Origin or from loopback never
// touch the file; a site's request costs one look at the file's time stamp.
#include "server/site_trust.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "async/wakeup.h"
#include "base/log.h"
#include "config/site_origin.h"
#include "platform/file.h"
#include "server/replies.h"

namespace {

// An Origin that is no origin is shown cut to this length, visible ASCII only.
constexpr std::size_t SHOWN_ORIGIN_LIMIT = 80;
constexpr auto WARN_INTERVAL = std::chrono::minutes(1);
// Sites remembered for the WARN interval; past that, forgotten all at once.
constexpr std::size_t WARNED_LIMIT = 1000;

std::optional<std::string> entry_origin(std::string_view entry) {
  auto normalised = normalise_origin(entry);
  // An entry written with a slash at its end still names the site.
  if (!normalised && entry.ends_with('/')) normalised = normalise_origin(entry.substr(0, entry.size() - 1));
  return normalised;
}

// Entries that name no origin drop out here, so positions in the result need not match those in
// `list`. Duplicates stay, which does no harm to a membership test.
std::vector<std::string> normalised_list(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const auto& entry : list)
    if (auto origin = entry_origin(entry)) out.push_back(std::move(*origin));
  return out;
}

bool listed(const std::vector<std::string>& normalised, std::string_view origin) {
  return std::find(normalised.begin(), normalised.end(), origin) != normalised.end();
}

// Works on the entries as written but compares their normalised form, so every spelling of the
// site goes. An entry that names no origin never equals `origin` and stays in the list.
void drop(std::vector<std::string>& list, std::string_view origin) {
  std::erase_if(list, [origin](const std::string& entry) { return entry_origin(entry) == origin; });
}

// The cut comes before the filter, so at most 80 bytes are looked at and the result may be shorter
// or empty. "bad\x01 origin\xff" becomes "badorigin".
std::string printable(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, SHOWN_ORIGIN_LIMIT))
    if (c > 0x20 && c < 0x7F) out += c;
  return out;
}

}  // namespace

// Shared by the requests waiting on one site and the thread that asks. `mutex` guards the other
// fields; where SiteTrust's `mutex_` is needed too, that one is taken first.
struct SiteTrust::Question {
  std::mutex mutex;
  bool done = false;
  std::optional<bool> answer;
  std::vector<std::shared_ptr<Wakeup>> waiters;
};

SiteIdentity identify_site(std::optional<std::string_view> origin_header) {
  using Kind = SiteIdentity::Kind;
  if (!origin_header) return {Kind::program, {}};
  auto origin = normalise_origin(*origin_header);
  // Never empty: the jobs of programs on the till have the empty origin.
  if (!origin) {
    std::string shown = printable(*origin_header);
    return {Kind::unknown, shown.empty() ? std::string("(无效)") : std::move(shown)};
  }
  if (is_loopback_origin(*origin)) return {Kind::loopback, std::move(*origin)};
  return {Kind::site, std::move(*origin)};
}

SiteList normalised_sites(const SiteList& sites) {
  return SiteList{normalised_list(sites.allow), normalised_list(sites.block), sites.print};
}

Verdict decide_site(const SiteList& sites, const SiteIdentity& who, SiteAction action) {
  using Kind = SiteIdentity::Kind;
  if (who.kind == Kind::program || who.kind == Kind::loopback) return Verdict::allowed;
  // The block list is tested before the allow list, so a site in both is refused. An unknown
  // origin skips both lists, whatever its shown text happens to equal.
  if (who.kind == Kind::site && listed(sites.block, who.origin)) return Verdict::refused;
  if (who.kind == Kind::site && listed(sites.allow, who.origin)) return Verdict::allowed;
  // A site in neither list, or an Origin that names none.
  const Verdict unlisted = who.kind == Kind::site ? Verdict::ask : Verdict::refused;
  switch (action) {
    case SiteAction::read_jobs: return Verdict::own_jobs;
    // For a site in neither list, PrintPolicy::any gives allowed and any other policy gives ask.
    // An unknown origin gets allowed or refused in the same two cases.
    case SiteAction::print: return sites.print == PrintPolicy::any ? Verdict::allowed : unlisted;
    case SiteAction::drawer:
    case SiteAction::raw: return unlisted;
  }
  return Verdict::refused;
}

std::string_view site_action_text(SiteAction action) {
  switch (action) {
    case SiteAction::print: return "打印小票";
    case SiteAction::drawer: return "打开钱箱";
    case SiteAction::raw: return "发送打印机指令";
    case SiteAction::read_jobs: return "查看打印任务";
  }
  return "";
}

std::string site_question_text(std::string_view origin, SiteAction action) {
  return "网站 " + std::string(origin) + " 请求" + std::string(site_action_text(action)) + "。允许这个网站吗？";
}

SiteTrust::SiteTrust(std::filesystem::path file, SiteQuestion question, std::chrono::milliseconds patience)
    : file_(std::move(file)), question_(std::move(question)), patience_(patience) {}

// The caller holds `mutex_`. A missing file has no stamp and size 0, so it is loaded once and then
// left alone until it appears; deleting a file that was read also counts as a change.
void SiteTrust::reload_locked() {
  if (file_.empty()) return;
  std::error_code ec;
  std::optional<std::filesystem::file_time_type> stamp;
  std::uintmax_t size = 0;
  if (auto time = std::filesystem::last_write_time(file_, ec); !ec) {
    stamp = time;
    size = std::filesystem::file_size(file_, ec);
  }
  // The first look always reads; after that, only a changed time or size does.
  if (read_once_ && stamp == stamp_ && size == size_) return;
  // The stamp was taken before this load, so an edit made during it leaves a newer time on the
  // file and the next look reads again.
  LoadedSites loaded = load_sites(file_);
  loaded_ = std::move(loaded.file);
  // Derived from `loaded_` and replaced together with it. Decisions use this form, while `loaded_`
  // keeps the entries as written for saving back.
  compared_ = normalised_sites(loaded_.sites);
  broken_ = loaded.broken;
  stamp_ = stamp;
  size_ = size;
  read_once_ = true;
}

// Returns a copy with the entries as the file spells them, not the normalised ones that decisions
// use.
SiteList SiteTrust::current() {
  std::lock_guard lock(mutex_);
  reload_locked();
  return loaded_.sites;
}

asio::awaitable<SiteCheck> SiteTrust::check(const HttpRequest& request, SiteAction action) {
  SiteIdentity who = identify_site(request.header("origin"));
  Verdict verdict = Verdict::allowed;
  if (who.kind != SiteIdentity::Kind::program && who.kind != SiteIdentity::Kind::loopback) {
    // This lock ends with its block, before the co_await below. Held across the wait, it would
    // stop other requests and the asking thread, which needs it to deliver the answer.
    std::lock_guard lock(mutex_);
    reload_locked();
    verdict = decide_site(compared_, who, action);
  }
  if (verdict == Verdict::ask) {
    std::optional<bool> answer = co_await ask(who.origin, action);
    // No answer counts as a refusal of this request alone; only a real answer is remembered.
    verdict = answer.value_or(false) ? Verdict::allowed : Verdict::refused;
  }
  if (verdict == Verdict::refused) co_return refuse(who, action);
  co_return SiteCheck{verdict, std::nullopt, std::move(who.origin)};
}

// `origin` may be a reference because the caller's coroutine frame owns the string and stays
// suspended until this returns. Without a question function the result is empty at once.
asio::awaitable<std::optional<bool>> SiteTrust::ask(const std::string& origin, SiteAction action) {
  if (!question_) co_return std::nullopt;
  auto me = std::make_shared<Wakeup>();
  std::shared_ptr<Question> question;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    // The slot is keyed by origin alone, so a request for another action joins the question
    // already open. The reference is good only under the lock, since the asking thread erases the
    // slot; hence the copy into `question`.
    std::shared_ptr<Question>& slot = asking_[origin];
    if (!slot) {
      slot = std::make_shared<Question>();
      first = true;
    }
    question = slot;
    std::lock_guard own(question->mutex);
    // Joining happens while `mutex_` is still held. The asking thread erases the slot and copies
    // the waiters under the same lock, so a request is either in that copy or finds no slot and
    // starts a new question.
    question->waiters.push_back(me);
  }
  if (first) start_question(question, origin, action);
  // Each waiter has its own full patience, counted from when it joined. Afterwards `done` decides,
  // not the way the wait ended, so an answer that lands just at the limit still counts.
  co_await me->wait(patience_);
  std::lock_guard own(question->mutex);
  co_return question->done ? question->answer : std::nullopt;
}

// The question blocks, so it runs on its own thread. That thread can outlast the requests, so it
// copies `origin` and holds shared pointers to the question and this object, which must therefore
// be owned by a shared_ptr.
void SiteTrust::start_question(const std::shared_ptr<Question>& question, const std::string& origin, SiteAction action) {
  auto run = [self = shared_from_this(), question, origin, action] {
    std::optional<bool> answer;
    try {
      answer = self->question_(origin, site_question_text(origin, action), self->patience_);
    } catch (const std::exception& e) {
      log_warn(log_target::server, "网站询问失败: " + std::string(e.what()));
    }
    // Remembered before the slot is erased, so a request arriving afterwards finds the site listed
    // instead of asking again. It also comes before the lock below, because remember() takes
    // `mutex_` itself. An answer later than every waiter's patience is still kept.
    if (answer) self->remember(origin, *answer);
    std::vector<std::shared_ptr<Wakeup>> waiters;
    {
      std::lock_guard lock(self->mutex_);
      if (auto found = self->asking_.find(origin); found != self->asking_.end() && found->second == question)
        self->asking_.erase(found);
      std::lock_guard own(question->mutex);
      question->done = true;
      question->answer = answer;
      waiters = question->waiters;
    }
    // Woken with both locks released, as each waiter takes the question's mutex next.
    for (auto& waiter : waiters) waiter->wake();
  };
  try {
    std::thread(std::move(run)).detach();
  } catch (const std::system_error& e) {
    // No thread, no question: the waiters run out of patience and are refused.
    log_warn(log_target::server, "网站询问失败: " + std::string(e.what()));
  }
}

void SiteTrust::remember(const std::string& origin, bool allow) {
  // Held from reading the lists to storing them, so two answers for different sites cannot
  // overwrite each other. `mutex_` is taken only briefly inside it, which lets other checks go on
  // during the file write.
  std::lock_guard writing(write_mutex_);
  SitesFile next;
  bool broken = false;
  {
    std::lock_guard lock(mutex_);
    // Picks up edits made since the last look, so they are carried into the rewritten file.
    reload_locked();
    next = loaded_;
    broken = broken_;
  }
  drop(next.sites.allow, origin);
  drop(next.sites.block, origin);
  (allow ? next.sites.allow : next.sites.block).push_back(origin);
  log_info(log_target::server, std::string(allow ? "已允许网站: " : "已阻止网站: ") + origin);
  if (!file_.empty()) {
    if (broken) {
      // The administrator's broken file is kept aside rather than overwritten unseen.
      std::filesystem::path kept = file_;
      kept += ".broken";
      std::error_code ec;
      std::filesystem::copy_file(file_, kept, std::filesystem::copy_options::overwrite_existing, ec);
      log_warn(log_target::server, "网站列表无法读取, 已另存为 " + path_to_utf8(kept) + " 后重写" +
                                       (ec ? ": " + ec.message() : ""));
    }
    if (auto saved = save_sites(file_, next); !saved)
      log_warn(log_target::server, "网站列表保存失败: " + saved.error().description);
  }
  std::lock_guard lock(mutex_);
  // Done even when saving failed or there is no file, so the answer holds in memory.
  loaded_ = std::move(next);
  compared_ = normalised_sites(loaded_.sites);
  broken_ = false;
  // What was just written counts as read; an edit after it is read again.
  std::error_code ec;
  if (!file_.empty()) {
    if (auto time = std::filesystem::last_write_time(file_, ec); !ec) {
      stamp_ = time;
      size_ = std::filesystem::file_size(file_, ec);
    }
  }
  read_once_ = true;
}

SiteCheck SiteTrust::refuse(const SiteIdentity& who, SiteAction action) {
  const std::string& shown = who.origin;
  const std::string text = "网站 " + shown + " 未获准" + std::string(site_action_text(action)) + "，可在 sites.toml 中允许";
  bool warn = false;
  {
    std::lock_guard lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    if (warned_.size() >= WARNED_LIMIT) warned_.clear();
    auto [entry, fresh] = warned_.try_emplace(shown, now);
    // The time moves only when a WARN is logged, so steady refusals still log once a minute: one
    // at 0 s logs, one at 30 s is silent, one at 60 s logs again. The key is the origin, so
    // another action within the minute is silent too.
    warn = fresh || now - entry->second >= WARN_INTERVAL;
    if (warn) entry->second = now;
  }
  if (warn) log_warn(log_target::server, "网站未获准: " + shown + " " + std::string(site_action_text(action)));
  return SiteCheck{Verdict::refused, failure(403, text), who.origin};
}
