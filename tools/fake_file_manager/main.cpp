// fake_file_manager <log>: owns org.freedesktop.FileManager1 on the session bus and appends one
// line per call to <log>: the method name, then each URI, separated by tabs. Ends on SIGTERM.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <string>

namespace {

// All three methods take the same arguments, so on_call can unpack each with one format. GDBus
// checks incoming calls against this description before on_call runs.
constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/></method>
    <method name="ShowItems"><arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/></method>
  </interface>
</node>)";

std::string log_path;
// Must be set before the name is requested and stay alive while the loop runs, because on_bus
// reads its first interface.
GDBusNodeInfo* node = nullptr;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer)
{
    std::string line = method;
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // The iterator is allocated and freed below; &s only borrows the strings from parameters, so
    // they are not freed.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    while (g_variant_iter_loop(uris, "&s", &uri)) line += std::string("\t") + uri;
    g_variant_iter_free(uris);
    // Closing the log before the reply lets a caller that waited for the answer find its line
    // there. The reply goes out even if the log cannot be opened.
    if (FILE* log = std::fopen(log_path.c_str(), "a")) {
        std::fprintf(log, "%s\n", line.c_str());
        std::fclose(log);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};

// Runs once the bus is connected but before the name is requested, so the object already exists
// when callers see the name.
void on_bus(GDBusConnection* connection, const gchar*, gpointer)
{
    g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                      nullptr, nullptr, nullptr);
}

gboolean on_term(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fake_file_manager <log>\n");
        return 2;
    }
    log_path = argv[1];
    node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // GLib runs on_term from the main loop, not inside the signal handler, so SIGTERM ends the
    // loop and the cleanup below still happens.
    g_unix_signal_add(SIGTERM, on_term, loop);
    const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                                       on_bus, nullptr, nullptr, nullptr, nullptr);
    g_main_loop_run(loop);
    g_bus_unown_name(owner);
    g_main_loop_unref(loop);
    g_dbus_node_info_unref(node);
    return 0;
}
