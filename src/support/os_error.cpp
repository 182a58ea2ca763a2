/*
 * Gives Win32 error codes the text shown to users, from a fixed table, so the result does not
 * depend on the language of the running system. os_error_message returns the bare sentence, and
 * describe_os_error wraps it with the number.
 */
#include "support/os_error.h"

#include <fmt/format.h>

namespace tolvaskern {

// A code without a case here still gets a text, the general one at the end, so a newly used code
// needs its own case to be described properly.
std::string os_error_message(Win32Error code)
{
    // The texts of a Simplified Chinese Windows, as FormatMessage gives them.
    switch (code) {
    case 0: return "操作成功完成。";
    case 1: return "函数不正确。";
    case 2: return "系统找不到指定的文件。";
    case 3: return "系统找不到指定的路径。";
    case 4: return "系统无法打开文件。";
    case 5: return "拒绝访问。";
    case 6: return "句柄无效。";
    case 8: return "存储空间不足，无法处理此命令。";
    case 13: return "数据无效。";
    case 15: return "系统找不到指定的驱动器。";
    case 17: return "系统无法将文件移到不同的磁盘驱动器。";
    case 18: return "没有更多文件。";
    case 19: return "介质受写入保护。";
    case 21: return "设备未就绪。";
    case 31: return "连到系统上的设备没有发挥作用。";
    case 32: return "另一个程序正在使用此文件，进程无法访问。";
    case 33: return "另一个程序已锁定文件的一部分，进程无法访问。";
    case 38: return "已到文件结尾。";
    case 50: return "不支持该请求。";
    case 80: return "文件存在。";
    case 87: return "参数错误。";
    case 112: return "磁盘空间不足。";
    case 122: return "传递给系统调用的数据区域太小。";
    case 123: return "文件名、目录名或卷标语法不正确。";
    case 145: return "目录不是空的。";
    case 183: return "当文件已存在时，无法创建该文件。";
    // The %1 is part of the text and is returned as it stands; no file name is filled in.
    case 193: return "%1 不是有效的 Win32 应用程序。";
    case 206: return "文件名或扩展名太长。";
    case 222: return "保存或检索的文件类型已被阻止。";
    case 223: return "文件大小超出允许的限制，无法保存。";
    case 234: return "更多数据可用。";
    case 259: return "没有可用的数据了。";
    case 267: return "目录名称无效。";
    case 448: return "路径无法遍历，因为它包含不受信任的装入点。";
    case 649: return "创建操作失败，因为名称至少包含一个装入点，该装入点解析为指定设备对象未附加到的卷。";
    case 681: return "创建操作在到达符号链接后停止。";
    case 740: return "请求的操作需要提升。";
    case 1015: return "注册表已损坏。包含注册表数据的某个文件的结构已损坏，或者该文件在内存中的系统映像已损坏，或者因为备用副本或日志不存在或损坏而无法恢复该文件。";
    case 1016: return "由注册表启动的 I/O 操作恢复失败。注册表无法读入、写出或清除任意一个包含注册表系统映像的文件。";
    case 1018: return "试图在标记为删除的注册表项上进行不合法的操作。";
    case 1117: return "由于 I/O 设备错误，无法运行此项请求。";
    case 1168: return "找不到元素。";
    case 1223: return "操作已被用户取消。";
    case 1314: return "客户端没有所需的特权。";
    case 1392: return "文件或目录损坏且无法读取。";
    case 1460: return "这个操作返回因为超时期限已过。";
    case 1920: return "系统无法访问此文件。";
    case 4390: return "文件或目录不是一个重分析点。";
    default: return "未知错误。";
    }
}

std::string describe_os_error(Win32Error code)
{
    // The number keeps codes apart that share the fallback text. Code 5 gives "拒绝访问。 (os error
    // 5)". The message is passed as an argument, so its characters are not read as format syntax.
    return fmt::format("{} (os error {})", os_error_message(code), code);
}

}  // namespace tolvaskern
