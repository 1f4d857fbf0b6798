// Private to the application host's own files.
#pragma once

#include "app/app.h"
#include "kernel/kernel.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace kiv::app {

// Settings that live with the application receiver (process-wide). The
// scheduling settings belong to the scheduler; the receiver only sets and
// reports them.
struct Settings {
    long default_font = 3;
    long default_size = 9;
    bool all_windows_active = false;
    bool console_visible = false;
    short console_rect[4] = {40, 40, 400, 400}; // top, left, bottom, right
    bool console_item_hidden = false;
    bool draw_menu_bar = true;
    bool menu_bar_hidden = false;
    bool cant_close_toplevel = false;
    bool no_midi_setup = false;
    bool no_loadbang_disable = false;
    bool use_search_path = false;
    bool no_missing_file_search = false;
    bool untyped_files = false;
    bool standalone = false;
};
Settings& settings();

// The application receiver, bound to "kiv". Made once at start-up.
t_object* receiver();
void receiver_init();

// The quit request: closes every window (none without the interface), then
// ends the main loop. Main thread.
void quit_request();

// Opens a document named by a full path name (any textual form): a patch
// is loaded and brought to the front. Reports "%s: error parsing path" or,
// when there is no such file, "%s: error opening file" with `shown`
// (default: the text); the load reports its own failures. True when the
// document was read as a patch document. Main thread.
bool open_document_by_name(const char* text, const char* shown = nullptr);

// Reads an options file (kivoptions.txt, runoptions.txt) or a preference
// file from the preferences folder, falling back to the defaults resource
// of that number.
void read_options_file(const char* name, short resource);

// The second instance (instance.cpp). Windowed runs only; main thread.
// instance_start: with another windowed run listening on the socket, the
// document's full path (empty: none) is sent there (forwarded: this run
// ends); otherwise this run listens (listening), or cannot (alone).
enum class InstanceStart { alone, listening, forwarded };
InstanceStart instance_start(const std::string& document);
// Accepts connections and reads their messages without blocking; a
// complete message opens its document. Called each main-loop tick.
void instance_poll();
// Closes the socket and removes its file.
void instance_stop();
// $XDG_RUNTIME_DIR/kivrt-instance, or empty without XDG_RUNTIME_DIR.
std::string instance_socket_path();
// True when the peer of a connected Unix socket runs as user `self`.
bool instance_peer_allowed(int fd, uid_t self);

// The preferences folder, $XDG_CONFIG_HOME/kiv/Preferences.
std::string preferences_folder();

// The settings file ($XDG_CONFIG_HOME/kiv/settings.txt).
std::string config_folder();
// Reads the settings file; a file that exists but cannot be read (not a
// regular file, no permission) is reported and config_unreadable() is set.
void config_load();
bool config_unreadable();
bool config_get(const std::string& key, std::string& value);
// Sets a value and writes the file back (safely: the old file survives a
// failure). False when it could not be written.
bool config_set(const std::string& key, const std::string& value);

} // namespace kiv::app
