/*
 * Picks the source of variables by hive: for the machine's hive in an elevated run, a copy taken
 * in the constructor, otherwise the process's environment, asked anew at each lookup.
 */
#include "scanner/registry/registration_variables.h"

#include "platform/security.h"
#include "platform/win_path.h"
#include "support/log.h"

namespace tolvaskern::scanner {

RegistrationVariables::RegistrationVariables(platform::Hive hive)
    : machine_side_(hive == platform::Hive::LocalMachine && platform::is_process_elevated())
{
    if (!machine_side_) return;
    auto variables = platform::machine_environment();
    if (variables) {
        machine_ = std::move(*variables);
        return;
    }
    LOG_WARN("tolvaskern_lib::scanner::registry",
             "无法读取系统环境变量: {}，含变量的系统级注册项不判为失效",
             describe_os_error(variables.error()));
}

platform::VariableLookup RegistrationVariables::lookup(bool& unresolved) const
{
    if (!machine_side_) return [](std::string_view name) { return platform::get_env(name); };
    // The returned function refers to this object and to the caller's flag, so both must outlive
    // it. It only ever sets the flag; the caller clears it before each command.
    return [this, &unresolved](std::string_view name) -> std::optional<std::string> {
        if (machine_)
            for (const auto& [variable, value] : *machine_)
                if (platform::equals_ignore_case(variable, name)) return value;
        unresolved = true;
        return std::nullopt;
    };
}

}  // namespace tolvaskern::scanner
