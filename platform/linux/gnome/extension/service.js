// Stashwell's companion in GNOME Shell: the service both forms of the
// extension run (legacy/ for GNOME Shell 43 and 44, modules/ for 45 and
// later; each has its own extension.js and metadata.json and loads this file
// as an ES module).
//
// On a GNOME Wayland session ordinary programs get no clipboard access in
// the background, no global shortcut and no way to type keys. This service
// lends exactly those to Stashwell's background program over one small
// D-Bus interface on the session bus:
//
//   Connect / Disconnect      the caller becomes the one client (its
//                             executable must be Stashwell's); every other
//                             method answers that client only
//   SelectionChanged(as, s)   each new clipboard selection: its MIME types
//                             and the app whose window had the focus (sent
//                             to the client alone, never broadcast)
//   ReadSelection(s) -> ay    one MIME type of the clipboard, bounded in
//                             size and time
//   SetSelection(s, ay)       puts text, a PNG or a URI list on the clipboard
//   GrabShortcut(s)           the summon accelerator ("<Control>grave");
//                             ShortcutPressed signal
//   SendKeys(a(ub))           key presses through a virtual keyboard
//   FocusedProcess() -> u     the process of the focused window
//
// It keeps no clipboard content and logs none: data passes straight from
// the selection to the client's reply. Until a client connects it only owns
// its bus name, so Stashwell can find it; everything else is set up on
// Connect and taken down when the client leaves, and destroy() takes down
// all of it.
import Clutter from 'gi://Clutter';
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Meta from 'gi://Meta';
import Shell from 'gi://Shell';

const BUS_NAME = 'com.quillmoorworks.stashwell.Shell';
const OBJECT_PATH = '/com/quillmoorworks/stashwell/Shell';
const INTERFACE_NAME = 'com.quillmoorworks.stashwell.Shell';
const ERROR_DENIED = 'org.freedesktop.DBus.Error.AccessDenied';
const ERROR_FAILED = 'org.freedesktop.DBus.Error.Failed';
const ERROR_INVALID = 'org.freedesktop.DBus.Error.InvalidArgs';

// The one program allowed to connect: Stashwell's background program.
const CLIENT_PROGRAM = 'stashwell';
// A session bus message holds at most 128 MiB; a larger copy is refused.
const READ_LIMIT_BYTES = 100 * 1024 * 1024;
// An owner that has not handed over its data by then is given up on.
const READ_TIME_LIMIT_MS = 5000;
// How long a new virtual keyboard is given before its first keys.
const KEYBOARD_SETTLE_MS = 300;
// And the time between two key events.
const KEY_GAP_MS = 10;
// What copy back puts on the clipboard.
const SETTABLE_TYPES = ['text/plain;charset=utf-8', 'image/png', 'text/uri-list'];
// An accelerator is modifiers in angle brackets and one key name.
const ACCELERATOR = /^(<(Control|Alt|Shift|Super)>)*[A-Za-z0-9_]{1,32}$/;

const INTERFACE_XML = `<node>
  <interface name="${INTERFACE_NAME}">
    <method name="Connect"/>
    <method name="Disconnect"/>
    <method name="ReadSelection">
      <arg type="s" name="mime_type" direction="in"/>
      <arg type="ay" name="data" direction="out"/>
    </method>
    <method name="SetSelection">
      <arg type="s" name="mime_type" direction="in"/>
      <arg type="ay" name="data" direction="in"/>
    </method>
    <method name="GrabShortcut">
      <arg type="s" name="accelerator" direction="in"/>
    </method>
    <method name="UngrabShortcut"/>
    <method name="SendKeys">
      <arg type="a(ub)" name="keys" direction="in"/>
    </method>
    <method name="FocusedProcess">
      <arg type="u" name="pid" direction="out"/>
    </method>
    <signal name="SelectionChanged">
      <arg type="as" name="mime_types"/>
      <arg type="s" name="app_id"/>
    </signal>
    <signal name="ShortcutPressed"/>
  </interface>
</node>`;

const CLIPBOARD = Meta.SelectionType.SELECTION_CLIPBOARD;

// The executable's file name of a process, or null.
function programOf(pid) {
    try {
        let path = GLib.file_read_link(`/proc/${pid}/exe`);
        // A program replaced on disk while running reads "... (deleted)".
        if (path.endsWith(' (deleted)'))
            path = path.slice(0, -' (deleted)'.length);
        return GLib.path_get_basename(path);
    } catch (e) {
        return null;
    }
}

// The focused app as the never-capture list names it: its desktop id
// without ".desktop", else the id its window gives itself.
function focusedAppId() {
    const app = Shell.WindowTracker.get_default().focus_app;
    const id = app?.get_id() ?? '';
    if (id && !id.startsWith('window:'))
        return id.endsWith('.desktop') ? id.slice(0, -'.desktop'.length) : id;
    const window = global.display.focus_window;
    return window?.get_gtk_application_id() || window?.get_wm_class() || '';
}

export class StashwellService {
    // windowManager: the shell's window manager (Main.wm), which lets a
    // grabbed accelerator through outside the overview too.
    constructor(windowManager) {
        this._wm = windowManager;
        this._client = null;
        this._clientWatch = 0;
        this._selectionHandler = 0;
        this._acceleratorHandler = 0;
        this._action = Meta.KeyBindingAction.NONE;
        this._keyboard = null;
        this._typing = 0;
        this._ownSource = null;
        this._ownerGone = false;
        this._lastTypes = [];
        this._reads = new Set();
        this._dbus = Gio.DBusExportedObject.wrapJSObject(INTERFACE_XML, this);
        this._dbus.export(Gio.DBus.session, OBJECT_PATH);
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null);
    }

    destroy() {
        Gio.bus_unown_name(this._nameId);
        this._release();
        this._dbus.unexport();
        this._dbus = null;
    }

    // --- The one client ---

    _isClient(invocation) {
        if (this._client !== null && invocation.get_sender() === this._client)
            return true;
        invocation.return_dbus_error(ERROR_DENIED, 'only the connected Stashwell may call this');
        return false;
    }

    ConnectAsync(params, invocation) {
        const sender = invocation.get_sender();
        if (this._client === sender) {
            invocation.return_value(null);
            return;
        }
        if (this._client !== null) {
            invocation.return_dbus_error(ERROR_DENIED, 'another Stashwell is connected');
            return;
        }
        invocation.get_connection().call('org.freedesktop.DBus', '/org/freedesktop/DBus',
            'org.freedesktop.DBus', 'GetConnectionUnixProcessID', new GLib.Variant('(s)', [sender]),
            new GLib.VariantType('(u)'), Gio.DBusCallFlags.NONE, -1, null, (connection, result) => {
                let program = null;
                try {
                    const [pid] = connection.call_finish(result).deepUnpack();
                    program = programOf(pid);
                } catch (e) {
                    program = null;
                }
                if (this._dbus === null)
                    return;
                if (program !== CLIENT_PROGRAM) {
                    invocation.return_dbus_error(ERROR_DENIED, 'only Stashwell may connect');
                    return;
                }
                if (this._client !== null && this._client !== sender) {
                    invocation.return_dbus_error(ERROR_DENIED, 'another Stashwell is connected');
                    return;
                }
                if (this._client === null)
                    this._attach(sender);
                invocation.return_value(null);
            });
    }

    DisconnectAsync(params, invocation) {
        if (!this._isClient(invocation))
            return;
        this._release();
        invocation.return_value(null);
    }

    _attach(sender) {
        this._client = sender;
        this._ownerGone = false;
        this._lastTypes = [];
        // The client leaving (or crashing) ends everything it set up.
        this._clientWatch = Gio.bus_watch_name_on_connection(Gio.DBus.session, sender,
            Gio.BusNameWatcherFlags.NONE, null, () => this._release());
        this._selectionHandler = global.display.get_selection().connect('owner-changed',
            (selection, type, source) => this._onOwnerChanged(type, source));
        this._acceleratorHandler = global.display.connect('accelerator-activated',
            (display, action) => {
                if (action !== Meta.KeyBindingAction.NONE && action === this._action)
                    this._emit('ShortcutPressed', null);
            });
    }

    _release() {
        for (const cancellable of this._reads)
            cancellable.cancel();
        this._reads.clear();
        this._ungrab();
        if (this._selectionHandler)
            global.display.get_selection().disconnect(this._selectionHandler);
        if (this._acceleratorHandler)
            global.display.disconnect(this._acceleratorHandler);
        if (this._clientWatch)
            Gio.bus_unwatch_name(this._clientWatch);
        this._selectionHandler = this._acceleratorHandler = this._clientWatch = 0;
        if (this._typing)
            GLib.source_remove(this._typing);
        this._typing = 0;
        this._keyboard = null;
        this._ownSource = null;
        this._client = null;
    }

    _emit(signal, parameters) {
        if (this._client === null)
            return;
        // Addressed to the client alone: other programs on the bus never
        // learn what was copied where.
        Gio.DBus.session.emit_signal(this._client, OBJECT_PATH, INTERFACE_NAME, signal, parameters);
    }

    // --- The clipboard ---

    _onOwnerChanged(type, source) {
        if (type !== CLIPBOARD)
            return;
        const ownerGone = this._ownerGone;
        const lastTypes = this._lastTypes;
        const own = source !== null && source === this._ownSource;
        // Once the clipboard has moved on, nothing of ours is held on to.
        if (!own)
            this._ownSource = null;
        this._ownerGone = source === null;
        if (source === null)
            return;
        const mimeTypes = source.get_mimetypes();
        this._lastTypes = mimeTypes;
        // When an app that owns the clipboard quits, mutter puts a copy of
        // what it offered back at once. That is no new copy: it was seen (and
        // kept, skipped or refused) when the app offered it, and it lost the
        // private mark and the app on the way.
        if (ownerGone && !own && source instanceof Meta.SelectionSourceMemory &&
            mimeTypes.every(t => lastTypes.includes(t)))
            return;
        // Our own copy back comes from no app.
        const appId = own ? '' : focusedAppId();
        this._emit('SelectionChanged', new GLib.Variant('(ass)', [mimeTypes, appId]));
    }

    ReadSelectionAsync(params, invocation) {
        if (!this._isClient(invocation))
            return;
        const [mimeType] = params;
        const selection = global.display.get_selection();
        if (!selection.get_mimetypes(CLIPBOARD).includes(mimeType)) {
            invocation.return_dbus_error(ERROR_INVALID, `the clipboard offers no ${mimeType}`);
            return;
        }
        const output = Gio.MemoryOutputStream.new_resizable();
        const cancellable = new Gio.Cancellable();
        this._reads.add(cancellable);
        let timer = GLib.timeout_add(GLib.PRIORITY_DEFAULT, READ_TIME_LIMIT_MS, () => {
            timer = 0;
            cancellable.cancel();
            return GLib.SOURCE_REMOVE;
        });
        // One byte over the limit tells a copy that is too large.
        selection.transfer_async(CLIPBOARD, mimeType, READ_LIMIT_BYTES + 1, output, cancellable,
            (sel, result) => {
                if (timer)
                    GLib.source_remove(timer);
                timer = 0;
                this._reads.delete(cancellable);
                try {
                    sel.transfer_finish(result);
                    output.close(null);
                } catch (e) {
                    invocation.return_dbus_error(ERROR_FAILED,
                        cancellable.is_cancelled() ? 'the clipboard owner did not answer in time'
                            : `cannot read the clipboard: ${e.message}`);
                    return;
                }
                const bytes = output.steal_as_bytes();
                if (bytes.get_size() > READ_LIMIT_BYTES) {
                    invocation.return_dbus_error(ERROR_FAILED, 'the copy is too large');
                    return;
                }
                const data = GLib.Variant.new_from_bytes(new GLib.VariantType('ay'), bytes, true);
                invocation.return_value(GLib.Variant.new_tuple([data]));
            });
    }

    SetSelectionAsync(params, invocation) {
        if (!this._isClient(invocation))
            return;
        const [mimeType] = params;
        if (!SETTABLE_TYPES.includes(mimeType)) {
            invocation.return_dbus_error(ERROR_INVALID, `cannot offer ${mimeType}`);
            return;
        }
        const bytes = invocation.get_parameters().get_child_value(1).get_data_as_bytes();
        const source = Meta.SelectionSourceMemory.new(mimeType, bytes);
        this._ownSource = source;
        global.display.get_selection().set_owner(CLIPBOARD, source);
        invocation.return_value(null);
    }

    // --- The summon shortcut ---

    GrabShortcutAsync(params, invocation) {
        if (!this._isClient(invocation))
            return;
        const [accelerator] = params;
        if (!ACCELERATOR.test(accelerator)) {
            invocation.return_dbus_error(ERROR_INVALID, 'not an accelerator');
            return;
        }
        this._ungrab();
        const action = global.display.grab_accelerator(accelerator, Meta.KeyBindingFlags.NONE);
        if (action === Meta.KeyBindingAction.NONE) {
            invocation.return_dbus_error(ERROR_FAILED, `GNOME Shell already uses ${accelerator}`);
            return;
        }
        this._wm.allowKeybinding(Meta.external_binding_name_for_action(action),
            Shell.ActionMode.NORMAL | Shell.ActionMode.OVERVIEW);
        this._action = action;
        invocation.return_value(null);
    }

    UngrabShortcutAsync(params, invocation) {
        if (!this._isClient(invocation))
            return;
        this._ungrab();
        invocation.return_value(null);
    }

    _ungrab() {
        if (this._action === Meta.KeyBindingAction.NONE)
            return;
        this._wm.allowKeybinding(Meta.external_binding_name_for_action(this._action), Shell.ActionMode.NONE);
        global.display.ungrab_accelerator(this._action);
        this._action = Meta.KeyBindingAction.NONE;
    }

    // --- Keys and focus ---

    SendKeysAsync(params, invocation) {
        if (!this._isClient(invocation))
            return;
        const [keys] = params;
        // One key event per main loop turn, a few milliseconds apart: sent in
        // one burst, a modifier did not reach the key after it.
        const queue = [...keys];
        const type = () => {
            const next = queue.shift();
            if (next && this._keyboard) {
                const [keyval, pressed] = next;
                this._keyboard.notify_keyval(GLib.get_monotonic_time(), keyval,
                    pressed ? Clutter.KeyState.PRESSED : Clutter.KeyState.RELEASED);
            }
            if (queue.length === 0 || !this._keyboard) {
                this._typing = 0;
                invocation.return_value(null);
                return GLib.SOURCE_REMOVE;
            }
            this._typing = GLib.timeout_add(GLib.PRIORITY_DEFAULT, KEY_GAP_MS, type);
            return GLib.SOURCE_REMOVE;
        };
        if (this._typing) {
            invocation.return_dbus_error(ERROR_FAILED, 'still typing');
            return;
        }
        if (this._keyboard) {
            type();
            return;
        }
        // A new virtual keyboard loses the keys sent while the seat takes it
        // in: the first keys wait a moment; it is kept for the next ones.
        // The stage's context holds the backend since GNOME Shell 45; the
        // global getter is gone in later ones.
        const backend = global.stage.context?.get_backend?.() ?? Clutter.get_default_backend();
        const seat = backend.get_default_seat();
        this._keyboard = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
        this._typing = GLib.timeout_add(GLib.PRIORITY_DEFAULT, KEYBOARD_SETTLE_MS, type);
    }

    FocusedProcessAsync(params, invocation) {
        if (!this._isClient(invocation))
            return;
        const pid = global.display.focus_window?.get_pid() ?? 0;
        invocation.return_value(new GLib.Variant('(u)', [Math.max(pid, 0)]));
    }
}
