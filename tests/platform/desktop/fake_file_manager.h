// A private D-Bus message bus started for one test, and a stand-in file manager on it that
// records every org.freedesktop.FileManager1 call (and can refuse one).
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Runs a real dbus-daemon for a test and puts a recording file manager on it. The PrivateBus
// constructor returns once the daemon has printed its address; that address goes to
// FakeFileManager, whose thread connects, exports the object, requests the name and only then lets
// its constructor return. Calls arrive on that thread and are appended under a mutex, and calls()
// hands the test a copy. The bus has to outlive the file manager, which is stopped through its own
// main loop.
extern char** environ;

namespace kestil::testing {

// dbus-daemon with a minimal configuration in `dir`; stopped when this goes away.
class PrivateBus {
public:
    // Writes the configuration, starts the daemon and waits for its address. Throws if the pipe,
    // the start or the address fails, so an object that exists has an address to give out.
    explicit PrivateBus(const std::string& dir) {
        const std::string config = dir + "/bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:dir="
                              << dir
                              << "</listen><auth>EXTERNAL</auth>"
                                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The daemon prints its address on descriptor 1, which this turns into the write end of
        // the pipe.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // its notices about fd limits
        std::string config_arg = "--config-file=" + config;
        char* argv[] = {const_cast<char*>("dbus-daemon"), config_arg.data(), const_cast<char*>("--nofork"),
                        const_cast<char*>("--print-address=1"), nullptr};
        // posix_spawnp searches PATH and returns the error number itself, so rc is tested and
        // errno is not.
        const int rc = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            throw std::runtime_error("dbus-daemon cannot start");
        }
        // Reads one byte at a time up to the newline. The parent has closed its own write end by
        // now; otherwise a daemon that exits early would leave this read waiting for ever.
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
        ::close(out[0]);
        if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");
    }
    // Waiting after the signal reaps the child and makes sure the daemon has ended before its
    // directory can be removed.
    ~PrivateBus() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // A copy would signal and reap the same process a second time.
    PrivateBus(const PrivateBus&) = delete;
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = 0;
    std::string address_;
};

struct FileManagerCall {
    std::string method;
    std::vector<std::string> uris;
    std::string startup_id;
};

// Owns org.freedesktop.FileManager1 on the bus and answers on a thread of its own.
class FakeFileManager {
public:
    // Returns only when the service has tried to take its name, so a test can send calls straight
    // away.
    FakeFileManager(const std::string& address, std::set<std::string> refused = {}) : refused_(std::move(refused)) {
        thread_ = std::thread([this, address] { serve(address); });
        std::unique_lock lock(mutex_);
        // The condition covers a thread that finishes its setup before the wait begins, as well as
        // spurious wake-ups.
        changed_.wait(lock, [&] { return started_; });
        if (!error_.empty()) {
            lock.unlock();
            // The destructor does not run when a constructor throws, and destroying a thread that
            // is still joinable ends the program, so it is joined here.
            thread_.join();
            throw std::runtime_error(error_);
        }
    }
    ~FakeFileManager() {
        // The quit is queued on the service's own context and so runs inside its loop. Called
        // directly, it could come before g_main_loop_run and be lost, and the join would then
        // never return.
        g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, loop_);
        thread_.join();
    }
    FakeFileManager(const FakeFileManager&) = delete;

    // Returns a copy, because the service thread may append while the test is still looking at the
    // list.
    std::vector<FileManagerCall> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    // All three methods take a list of URIs and a startup id and return nothing. GDBus checks
    // arguments against this description before it calls on_call, which is why the unpacking there
    // needs no type check.
    static constexpr const char* kXml =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "<method name='ShowItemProperties'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "</interface></node>";

    // Runs on the service thread, from the main loop in serve. A refused method is recorded like
    // any other, so tests can see the attempt as well as the fallback after it.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
        auto* self = static_cast<FakeFileManager*>(self_ptr);
        FileManagerCall call;
        call.method = method;
        GVariantIter* iter = nullptr;
        const gchar* startup = nullptr;
        // "as" creates an iterator that must be freed; "&s" only borrows the text from params, so
        // both kinds of string are copied into the record.
        g_variant_get(params, "(as&s)", &iter, &startup);
        const gchar* uri = nullptr;
        while (g_variant_iter_next(iter, "&s", &uri)) call.uris.emplace_back(uri);
        g_variant_iter_free(iter);
        call.startup_id = startup;
        {
            // The call is stored before the reply goes out, so a client that has its answer will
            // find the call in calls().
            std::lock_guard lock(self->mutex_);
            self->calls_.push_back(call);
        }
        // Both branches answer the call; without a reply the caller would wait until its timeout.
        // The error text is what the opener is expected to pass on.
        if (self->refused_.count(method))
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                       "no properties window here");
        else
            g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Does the setup, the loop and the cleanup on one thread. Each step needs the one before it,
    // and after a failure the rest is skipped down to the signal and the cleanup.
    void serve(const std::string& address) {
        context_ = g_main_context_new();
        // GDBus delivers calls to the context that is the thread's default at registration, so it
        // must be in place before the object is registered.
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        GError* error = nullptr;
        // Opens a connection of its own, not the process-wide shared one. The message bus flag
        // makes it introduce itself to the daemon, which is needed before a name can be requested.
        GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        GDBusNodeInfo* node = conn ? g_dbus_node_info_new_for_xml(kXml, &error) : nullptr;
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        // Registration returns 0 on failure. The node is then released and set to null, which also
        // skips the name request below.
        if (node && g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                      &vtable, this, nullptr, &error) == 0)
            node = (g_dbus_node_info_unref(node), nullptr);
        GVariant* owned = nullptr;
        // The name is requested after the object is exported, so nobody can reach the name and
        // find no object behind it.
        if (node)
            owned = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        {
            // The error is stored before started_ under the same lock, so the waiting constructor
            // sees both. The lock also publishes context_ and loop_, which the destructor uses.
            std::lock_guard lock(mutex_);
            if (!owned) error_ = error ? error->message : "fake file manager failed";
            started_ = true;
        }
        changed_.notify_all();
        if (owned) {
            g_variant_unref(owned);
            // Blocks until the destructor quits the loop; everything after it is cleanup, shared
            // with the failure path.
            g_main_loop_run(loop_);
        }
        if (error) g_error_free(error);
        if (node) g_dbus_node_info_unref(node);
        if (conn) {
            // Closing the connection gives the name back, so another file manager can take it on
            // the same bus.
            g_dbus_connection_close_sync(conn, nullptr, nullptr);
            g_object_unref(conn);
        }
        g_main_context_pop_thread_default(context_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    // Set before the thread starts and not changed afterwards, so on_call reads it without the
    // lock.
    std::set<std::string> refused_;
    // Assigned in the constructor body, when the members declared below it already exist for the
    // new thread to use.
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    std::string error_;
    std::vector<FileManagerCall> calls_;
};

}  // namespace kestil::testing
