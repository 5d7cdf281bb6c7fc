#!/usr/bin/env python3
"""gtk_paste_field.py LOG: a GTK 3 window holding a multi-line text field with
the focus. Whatever lands in the field (Ctrl+V pastes through GTK's own
clipboard code) is written to LOG as "field <text as JSON>". Prints its
window id once it is shown."""
import json
import sys

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('GdkX11', '3.0')
from gi.repository import GdkX11, Gtk  # noqa: E402,F401

log = sys.argv[1]
window = Gtk.Window(title='GTK paste field')
window.set_default_size(420, 160)
view = Gtk.TextView()
window.add(view)
buffer = view.get_buffer()


def changed(buf):
    text = buf.get_text(buf.get_start_iter(), buf.get_end_iter(), True)
    with open(log, 'a', encoding='utf-8') as out:
        out.write('field ' + json.dumps(text) + '\n')


def shown(*_):
    print(window.get_window().get_xid(), flush=True)
    return False


buffer.connect('changed', changed)
window.connect('destroy', Gtk.main_quit)
window.connect('map-event', shown)
window.show_all()
view.grab_focus()
Gtk.main()
