// For Stashwell's GNOME tests only (installed into the test shell by
// tests/gnome/in-gnome.sh, never shipped): what a test cannot ask GNOME Shell
// from outside, since the shell's own introspection answers only the
// desktop's portals. Owns org.stashwell.test.WindowProbe on the session bus:
//   Windows() -> s            the windows as JSON: pid, title, app id, whether
//                             showing and focused
//   ScreenshotFocused(s) -> b the focused window's picture as a PNG file
'use strict';
/* exported init */

const {Gio, GLib, Shell} = imports.gi;

const XML = `<node>
  <interface name="org.stashwell.test.WindowProbe">
    <method name="Windows"><arg type="s" name="json" direction="out"/></method>
    <method name="ScreenshotFocused">
      <arg type="s" name="path" direction="in"/>
      <arg type="b" name="taken" direction="out"/>
    </method>
  </interface>
</node>`;

class Probe {
    Windows() {
        const windows = global.get_window_actors().map(actor => {
            const w = actor.meta_window;
            return {
                pid: w.get_pid(),
                title: w.get_title(),
                appId: w.get_gtk_application_id() || w.get_wm_class() || '',
                showing: actor.visible && !w.minimized && w.showing_on_its_workspace(),
                focused: w.has_focus(),
            };
        });
        return JSON.stringify(windows);
    }

    ScreenshotFocusedAsync([path], invocation) {
        const stream = Gio.File.new_for_path(path).replace(null, false, Gio.FileCreateFlags.NONE, null);
        new Shell.Screenshot().screenshot_window(false, false, stream, (shot, result) => {
            let taken = false;
            try {
                taken = !!shot.screenshot_window_finish(result);
            } catch (e) {
                taken = false;
            }
            stream.close(null);
            invocation.return_value(new GLib.Variant('(b)', [taken]));
        });
    }
}

class Extension {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(XML, new Probe());
        this._object.export(Gio.DBus.session, '/org/stashwell/test/WindowProbe');
        this._name = Gio.bus_own_name_on_connection(Gio.DBus.session, 'org.stashwell.test.WindowProbe',
            Gio.BusNameOwnerFlags.NONE, null, null);
    }

    disable() {
        Gio.bus_unown_name(this._name);
        this._object.unexport();
        this._object = null;
    }
}

function init() {
    return new Extension();
}
