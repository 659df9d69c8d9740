// Every text the tray shows or logs, spelled exactly as users see it.
#pragma once

#include <string_view>

namespace tray_text {

inline constexpr std::string_view TOOLTIP_PREFIX = "Kiv打印代理 :";  // then the port
inline constexpr std::string_view TOOLTIP_SHORT = "Kiv打印代理";
inline constexpr std::string_view LABEL_PREFIX = "Kiv 小票打印代理 v";  // then "0.1.0 (:port)"
inline constexpr std::string_view STATUS_TITLE = "Kiv 小票打印代理";
inline constexpr std::string_view MESSAGE_TITLE = "Kiv打印代理";

inline constexpr std::string_view ITEM_STATUS = "运行状态";
inline constexpr std::string_view ITEM_LOG = "查看日志";
inline constexpr std::string_view ITEM_PRINTER = "指定打印机";
inline constexpr std::string_view ITEM_QUIT = "退出";

inline constexpr std::string_view STATUS_HEAD = "状态: 运行中 ✓\n监听端口: ";  // then the port
inline constexpr std::string_view STATUS_PRINTERS = "\n\n已检测到打印机:\n";   // then the lines
inline constexpr std::string_view NO_PRINTER_LINE = "  (未检测到打印机)";
inline constexpr std::string_view LOG_MISSING = "日志文件尚未创建";
inline constexpr std::string_view QUIT_RECORD = "用户点击退出";

inline constexpr std::string_view SYSTEM_DEFAULT = "系统默认打印机";
inline constexpr std::string_view NO_PRINTER_INSTALLED = "未检测到打印机，请先安装打印机驱动";
inline constexpr std::string_view PRINTER_SET = "已设置打印机: ";     // then the entry's text
inline constexpr std::string_view PRINTER_CHOSEN = "用户指定打印机: ";  // then the entry's text
inline constexpr std::string_view SAVE_FAILED = "保存配置失败: ";       // then the error

inline constexpr std::string_view TRAY_FAILED = "系统托盘启动失败: ";  // then the error

// The icon file looked for.
inline constexpr std::string_view ICON_FILE_NAME = "app-icon.ico";

// The name the desktop knows the agent by: its desktop entry's, its tray item's id, the icon
// its notifications name, and the folder of its installed files below share/.
inline constexpr std::string_view DESKTOP_NAME = "kiv-print-agent";
// Who sends the notifications, as the desktop lists them.
inline constexpr std::string_view NOTIFICATION_SENDER = "Kiv打印代理";

}  // namespace tray_text
