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
bool config_loaded(); // config_load ran (windowed runs read it early, for the frame)
bool config_unreadable();
bool config_get(const std::string& key, std::string& value);
// Sets a value and writes the file back (safely: the old file survives a
// failure). False when it could not be written.
bool config_set(const std::string& key, const std::string& value);

// The command-line document as given ("" when none) and the program file's
// full name, for the main_get_* accessors.
const std::string& command_line();
const std::string& program_file();

// Start-up additions (startup.cpp). Main thread.
// Whether a collective named after the program ("kivrt.kvf") lies beside
// it; remembers the collective for standalone_start.
bool decide_standalone();
// Lets starting collectives open their documents.
void collectives_init();
// Opens and starts the standalone collective.
void standalone_start();
// The startup folder pass: the first folder named "init" on the search
// path, its patch documents opened and its externals loaded in name order,
// each reported on the console.
void startup_folder_pass();
// Opens a document that is not a patch: an external (loaded), a collective
// (opened and started; its folder becomes the default), or any other type
// (offered to the `opened` objects). False when it failed (reported).
bool open_other_document(t_path path, const std::string& name, const std::string& posix,
                         t_fourcc type, const char* shown);
// Notes a file the registry found while a collective is being made.
void record_used(t_path path, const char* name, t_fourcc type);
// `kivrt --make-collective OUT document`: loads the document, then writes
// OUT holding it (opened at start) and every abstraction and external its
// loading found on the disk. The exit status.
int make_collective(const std::string& out, const std::string& document);

// The main frame (frame.cpp). Main thread.
// The saved placement of the frame (settings.txt): its normal rectangle in
// screen coordinates and whether it was maximised. False unless all five
// values were read and the rectangle is at least 200 by 150.
struct FramePlacement {
    int left, top, right, bottom;
    bool maximized;
};
bool frame_placement_read(FramePlacement* p);
// Writes the frame's placement now (before the frame closes).
void frame_placement_write();
// The menu hooks of the application and the menus themselves (start-up
// step 14).
void frame_menus_init();
// The frame's title becomes the application title (string 2176).
void frame_title();
// Opens the MIDI setup window of the open driver (File, MIDI Setup; `#SM
// open`). Nothing without the frame or a driver.
void midi_setup_open();
// Asks every dirty window to close; false when one cancelled.
bool frame_quit_allowed();
// The program's version text ("KivRT 0.1.0").
const char* version_text();

// The host services' classes (the connection record). Start-up.
void host_init();

// ---------------------------------------------------------------------------
// Plug-ins (loader.cpp). Main thread.

// Loads the external library at posix (the file name inside folder path)
// and runs its entry point "main" inside a class definition named
// classname. 0, or -1 after "unable to load external %s" or "invalid
// external %s, undefined main" (with classname).
int load_external(const std::string& posix, t_path path, const char* file, const char* classname);
// Loads the external file name found in folder path (a collective's entry
// when path is positive). 0 or -1.
int load_external_at(t_path path, const char* file, const char* classname);
// Installs the registry's file fallback for plug-ins (outermost, ahead of
// the abstraction resolver).
void install_external_resolver();
// Closes every loaded library, newest first. Shutdown.
void unload_externals();
// The number of libraries loaded so far and not closed.
size_t loaded_library_count();

} // namespace kiv::app
