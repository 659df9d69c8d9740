// The notification-area icon over Shell_NotifyIconW: a hidden window with its message loop
// on a thread of its own, and a thread that runs the menu's callbacks one after another.
#include "tray/tray_icon.h"

#include "platform/win32/win32.h"

#include <shellapi.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "platform/file.h"
#include "platform/windows_command_line.h"

namespace {

constexpr UINT WM_TRAY_NOTIFY = WM_APP + 1;  // the icon's own messages
constexpr UINT WM_TRAY_RUN = WM_APP + 2;     // runs a function on the window thread
constexpr UINT TRAY_ICON_ID = 1;
constexpr int ICON_SIZE = 64;
constexpr std::size_t TOOLTIP_MAX = 127;  // szTip holds 128 wide characters with the null
constexpr const wchar_t* WINDOW_CLASS = L"KivTrayIconWindow";
constexpr int APPLICATION_ICON_ID = 1;  // the icon group the resource script names 1

// A cause as the component reports it, with the last-error code read right after the call.
Error os_failure(const char* cause) {
  return Error{std::string(cause) + ": " + std::to_string(GetLastError())};
}

using Callback = std::shared_ptr<std::function<void()>>;

// One thread running posted callbacks in the order posted.
class CallbackThread {
 public:
  CallbackThread() : thread_([this] { loop(); }) {}
  ~CallbackThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  void post(Callback callback) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(callback));
    }
    wake_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      Callback next = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        (*next)();
      } catch (...) {
        // A failing action must not take the menu's later choices with it.
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Callback> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

struct TrayIcon::State {
  // Owned by the window thread once it runs; other threads reach them through run().
  HWND window = nullptr;
  HMENU menu = nullptr;
  HICON icon = nullptr;
  bool owns_icon = false;
  std::wstring tooltip;
  UINT taskbar_created = 0;
  std::vector<Callback> callbacks;  // command identifier N runs callbacks[N - 1]

  std::unique_ptr<CallbackThread> callback_thread;
  std::thread window_thread;

  // Runs `work` on the window thread and waits for it.
  Result<> run(std::function<Result<>()> work) {
    Result<> result;
    std::function<void()> call = [&] { result = work(); };
    SendMessageW(window, WM_TRAY_RUN, 0, reinterpret_cast<LPARAM>(&call));
    return result;
  }
};

namespace {

using State = TrayIcon::State;

bool add_to_notification_area(State& state) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = state.window;
  data.uID = TRAY_ICON_ID;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = WM_TRAY_NOTIFY;
  data.hIcon = state.icon;
  wcsncpy(data.szTip, state.tooltip.c_str(), TOOLTIP_MAX);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
  data.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &data);  // the older version still works without it
  return true;
}

void remove_from_notification_area(State& state) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = state.window;
  data.uID = TRAY_ICON_ID;
  Shell_NotifyIconW(NIM_DELETE, &data);
}

void open_menu(State& state) {
  POINT at{};
  GetCursorPos(&at);
  // Without the foreground the menu stays open when the user clicks elsewhere and gets
  // no keys; the WM_NULL afterwards is the documented companion of that call.
  SetForegroundWindow(state.window);
  UINT id = static_cast<UINT>(TrackPopupMenu(state.menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x,
                                             at.y, 0, state.window, nullptr));
  PostMessageW(state.window, WM_NULL, 0, 0);
  if (id >= 1 && id <= state.callbacks.size()) state.callback_thread->post(state.callbacks[id - 1]);
}

// Shows `entries` as a popup menu at the cursor, owned by a message-only window made for
// it, and waits; gives the identifier picked, 0 when dismissed or when no menu could be shown.
unsigned track_popup_menu(const std::vector<SubmenuEntry>& entries) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return 0;
  for (const auto& entry : entries) {
    std::wstring text = to_wide(entry.text);
    if (entry.separator) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    else AppendMenuW(menu, MF_STRING | (entry.checked ? MF_CHECKED : 0), entry.id, text.c_str());
  }
  POINT at{0, 0};
  GetCursorPos(&at);
  HWND owner = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  SetForegroundWindow(owner);
  UINT id = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, 0, owner, nullptr));
  DestroyMenu(menu);
  if (owner != nullptr) DestroyWindow(owner);
  return id;
}

// The submenu's item: on the callback thread, since listing its lines may take a while and
// the popup waits for the user.
std::function<void()> open_submenu(Submenu submenu) {
  return [submenu = std::move(submenu)] {
    auto entries = submenu.fill();
    if (entries.empty()) return;
    if (unsigned id = track_popup_menu(entries); id != 0) submenu.picked(id);
  };
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (state == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_TRAY_RUN) {
    (*reinterpret_cast<std::function<void()>*>(lparam))();
    return 0;
  }
  if (message == WM_TRAY_NOTIFY) {
    // With version 4 a right click also sends WM_CONTEXTMENU and a left one NIN_SELECT:
    // only the button releases open the menu, so each click opens it once.
    UINT event = LOWORD(lparam);
    if (event == WM_LBUTTONUP || event == WM_RBUTTONUP) open_menu(*state);
    return 0;
  }
  if (message == state->taskbar_created && state->taskbar_created != 0) {
    add_to_notification_area(*state);  // Explorer restarted and forgot the icon
    return 0;
  }
  if (message == WM_DESTROY) {
    remove_from_notification_area(*state);
    state->window = nullptr;  // gone: tear_down must not destroy it again
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

Result<> create_window(State& state) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = WINDOW_CLASS;
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return std::unexpected(os_failure("Error registering the tray window class"));
  // A top-level window that is never shown: message-only windows miss the broadcast
  // "TaskbarCreated".
  SetLastError(0);  // without a desktop the call fails and leaves the code as it was
  state.window = CreateWindowExW(0, WINDOW_CLASS, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (state.window == nullptr) return std::unexpected(os_failure("Error creating the tray window"));
  SetWindowLongPtrW(state.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  state.taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  return {};
}

Result<> load_icon(State& state, const TrayIconImage& image) {
  if (const auto* handle = std::get_if<IconHandle>(&image)) {
    state.icon = static_cast<HICON>(handle->handle);
    return {};
  }
  std::wstring name = to_wide(std::get<std::string>(image));
  state.icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), name.c_str(), IMAGE_ICON, ICON_SIZE, ICON_SIZE, 0));
  if (state.icon == nullptr) return std::unexpected(os_failure("Error setting icon from resource"));
  state.owns_icon = true;
  return {};
}

Result<> set_up(State& state, const TrayIconImage& image) {
  // The icon first: without one there is nothing to show, whatever the desktop offers.
  if (auto loaded = load_icon(state, image); !loaded) return loaded;
  if (auto made = create_window(state); !made) return made;
  state.menu = CreatePopupMenu();
  if (state.menu == nullptr) return std::unexpected(os_failure("Error inserting menu item"));
  SetLastError(0);  // the shell does not always set a code when it refuses an icon
  if (!add_to_notification_area(state)) return std::unexpected(os_failure("Error setting tooltip"));
  return {};
}

void tear_down(State& state) {
  if (state.window != nullptr) DestroyWindow(state.window);
  if (state.menu != nullptr) DestroyMenu(state.menu);
  if (state.owns_icon) DestroyIcon(state.icon);
  state.window = nullptr;
  state.menu = nullptr;
  state.icon = nullptr;
}

// The window thread: sets up, reports how that went, then serves the window until it goes.
void window_thread(State& state, TrayIconImage image, std::promise<Result<>> ready) {
  Result<> set = set_up(state, image);
  if (!set) {
    tear_down(state);
    ready.set_value(std::move(set));
    return;
  }
  ready.set_value({});
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  tear_down(state);
}

}  // namespace

TrayIcon::TrayIcon(std::unique_ptr<State> state) : state_(std::move(state)) {}
TrayIcon::TrayIcon(TrayIcon&&) noexcept = default;
TrayIcon& TrayIcon::operator=(TrayIcon&&) noexcept = default;

TrayIcon::~TrayIcon() {
  if (!state_) return;
  PostMessageW(state_->window, WM_CLOSE, 0, 0);
  state_->window_thread.join();
  state_->callback_thread.reset();
}

Result<TrayIcon> TrayIcon::create(const std::string& tooltip, const TrayIconImage& icon) {
  auto state = std::make_unique<State>();
  state->tooltip = to_wide(tooltip);
  if (state->tooltip.size() > TOOLTIP_MAX) return fail("The tooltip may not exceed 127 wide bytes");
  std::promise<Result<>> ready;
  auto set = ready.get_future();
  try {
    // Ready before the first click can arrive.
    state->callback_thread = std::make_unique<CallbackThread>();
    state->window_thread = std::thread(window_thread, std::ref(*state), icon, std::move(ready));
  } catch (const std::system_error& e) {
    return fail(std::string("Error starting the tray threads: ") + e.what());
  }
  Result<> result = set.get();
  if (!result) {
    state->window_thread.join();
    return std::unexpected(result.error());
  }
  return TrayIcon(std::move(state));
}

Result<> TrayIcon::add_label(const std::string& text) {
  std::wstring wide = to_wide(text);
  return state_->run([&]() -> Result<> {
    if (!AppendMenuW(state_->menu, MF_STRING | MF_GRAYED, 0, wide.c_str()))
      return std::unexpected(os_failure("Error inserting menu item"));
    return {};
  });
}

Result<> TrayIcon::add_separator() {
  return state_->run([&]() -> Result<> {
    if (!AppendMenuW(state_->menu, MF_SEPARATOR, 0, nullptr))
      return std::unexpected(os_failure("Error inserting menu separator"));
    return {};
  });
}

Result<> TrayIcon::add_item(const std::string& text, std::function<void()> callback) {
  std::wstring wide = to_wide(text);
  return state_->run([&]() -> Result<> {
    UINT id = static_cast<UINT>(state_->callbacks.size()) + 1;
    if (!AppendMenuW(state_->menu, MF_STRING, id, wide.c_str()))
      return std::unexpected(os_failure("Error inserting menu item"));
    state_->callbacks.push_back(std::make_shared<std::function<void()>>(std::move(callback)));
    return {};
  });
}

Result<> TrayIcon::add_submenu(const std::string& text, Submenu submenu) {
  return add_item(text, open_submenu(std::move(submenu)));
}

std::optional<IconHandle> load_icon_file(const std::filesystem::path& path) {
  HANDLE icon = LoadImageW(nullptr, path.c_str(), IMAGE_ICON, ICON_SIZE, ICON_SIZE, LR_LOADFROMFILE);
  if (icon == nullptr) return std::nullopt;
  return IconHandle{icon};
}

std::optional<IconHandle> load_application_icon() {
  HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(APPLICATION_ICON_ID), IMAGE_ICON, ICON_SIZE,
                           ICON_SIZE, 0);
  if (icon == nullptr) return std::nullopt;
  return IconHandle{icon};
}

void show_message(const std::string& title, const std::string& text) {
  try {
    std::thread([title = to_wide(title), text = to_wide(text)] {
      MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the box: the caller must not block on it, so it is not shown.
  }
}

void open_in_text_editor(const std::filesystem::path& file) {
  // The system's own notepad, so that no program of that name in the current folder runs.
  wchar_t system_dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  std::wstring program = std::wstring(system_dir, n) + L"\\notepad.exe";
  std::wstring line = L"notepad " + to_wide(quote_windows_argument(path_to_utf8(file)));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}
