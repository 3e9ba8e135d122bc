/*
 * Keeps which thread runs the main loop and whether it still runs, and turns posted functions into
 * GLib sources.
 */
#include "framework/gtk/main_thread.hpp"

#include <atomic>
#include <thread>

#include <glib.h>

namespace gs::framework::gtk {
namespace {

std::atomic<bool> running{false};
std::atomic<std::thread::id> main_thread{};

gboolean run_task(gpointer data) {
    try {
        (*static_cast<std::function<void()>*>(data))();
    } catch (...) {
        // Nothing may unwind into the toolkit's C code.
    }
    return G_SOURCE_REMOVE;
}

void drop_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void main_loop_started() {
    // The id is stored before the flag, so a thread that sees the loop running also sees its
    // thread.
    main_thread.store(std::this_thread::get_id());
    running.store(true);
}

void main_loop_ended() { running.store(false); }

bool on_main_thread() { return running.load() && main_thread.load() == std::this_thread::get_id(); }

bool main_loop_running() { return running.load(); }

void post(std::function<void()> task) {
    // GLib owns the heap copy and frees it through drop_task.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), drop_task);
}

}  // namespace gs::framework::gtk
