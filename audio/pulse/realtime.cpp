/*
 * Tries to give the calling thread SCHED_RR real-time scheduling, first directly with
 * sched_setscheduler and, if that fails, by asking rtkit over a private system-bus connection.
 * Before asking rtkit, it lowers the priority to rtkit's MaxRealtimePriority and sets
 * RLIMIT_RTTIME to the smaller of 200 ms and rtkit's RTTimeUSecMax. The result is a human-readable
 * line describing what was obtained.
 */
#include "audio/pulse/realtime.h"

#include <dbus/dbus.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace vorlix::audio {
namespace {

// rtkit takes a thread only under a limit on the CPU time it may use
// without blocking, and grants no more than its own maximum.
constexpr rlim_t kRealtimeBudgetMicroseconds = 200000;
// Each blocking D-Bus call waits at most this long, so an absent or stuck rtkit delays the caller
// by about half a second per call.
constexpr int kBusTimeoutMs = 500;

std::string Direct(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    // Pid 0 means the calling thread. SCHED_RESET_ON_FORK makes processes forked from it start
    // with normal scheduling. An empty string tells the caller this failed.
    if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0) {
        return "real-time priority " + std::to_string(priority);
    }
    return "";
}

// A property of rtkit, or `fallback` when it cannot be read.
int64_t RtkitProperty(DBusConnection* bus, const char* name, int64_t fallback) {
    DBusMessage* call =
        dbus_message_new_method_call("org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                     "org.freedesktop.DBus.Properties", "Get");
    // The Properties.Get reply is a variant. Only int32 and int64 values are taken; any other
    // type, a failed call, or no reply keeps fallback.
    if (call == nullptr) return fallback;
    const char* interface = "org.freedesktop.RealtimeKit1";
    dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kBusTimeoutMs, &error);
    dbus_message_unref(call);
    int64_t value = fallback;
    if (reply != nullptr) {
        DBusMessageIter it, variant;
        if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&it, &variant);
            const int type = dbus_message_iter_get_arg_type(&variant);
            if (type == DBUS_TYPE_INT32) {
                dbus_int32_t v = 0;
                dbus_message_iter_get_basic(&variant, &v);
                value = v;
            } else if (type == DBUS_TYPE_INT64) {
                dbus_int64_t v = 0;
                dbus_message_iter_get_basic(&variant, &v);
                value = v;
            }
        }
        dbus_message_unref(reply);
    }
    dbus_error_free(&error);
    return value;
}

std::string ThroughRtkit(int priority) {
    DBusError error;
    dbus_error_init(&error);
    // A private connection, so that closing it below does not touch a shared bus connection.
    // Exit-on-disconnect is turned off so a lost bus cannot end the process.
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    if (bus == nullptr) {
        const std::string why = error.message != nullptr ? error.message : "no system bus";
        dbus_error_free(&error);
        return "normal priority (no system bus: " + why + ")";
    }
    dbus_connection_set_exit_on_disconnect(bus, false);
    priority =
        static_cast<int>(std::min<int64_t>(priority, RtkitProperty(bus, "MaxRealtimePriority", priority)));
    const auto budget = static_cast<rlim_t>(std::min<int64_t>(
        kRealtimeBudgetMicroseconds, RtkitProperty(bus, "RTTimeUSecMax", kRealtimeBudgetMicroseconds)));
    rlimit limit{budget, budget};
    setrlimit(RLIMIT_RTTIME, &limit);

    std::string result;
    DBusMessage* call =
        dbus_message_new_method_call("org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                     "org.freedesktop.RealtimeKit1", "MakeThreadRealtime");
    if (call != nullptr) {
        // gettid gives the kernel thread id, so rtkit raises this one thread rather than the whole
        // process.
        dbus_uint64_t thread = static_cast<dbus_uint64_t>(gettid());
        dbus_uint32_t prio = static_cast<dbus_uint32_t>(priority);
        dbus_message_append_args(call, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &prio, DBUS_TYPE_INVALID);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kBusTimeoutMs, &error);
        dbus_message_unref(call);
        if (reply != nullptr) {
            dbus_message_unref(reply);
            result = "real-time priority " + std::to_string(priority) + ", through rtkit";
        } else {
            result = std::string("normal priority (rtkit: ") +
                     (error.message != nullptr ? error.message : "no answer") + ")";
        }
    }
    dbus_error_free(&error);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return result;
}

}  // namespace

std::string MakeThisThreadRealtime(int priority) {
    const std::string direct = Direct(priority);
    // An empty result from Direct means the direct attempt failed, which selects the rtkit path.
    return direct.empty() ? ThroughRtkit(priority) : direct;
}

}  // namespace vorlix::audio
