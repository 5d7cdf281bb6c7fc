#!/usr/bin/env python3
"""gtk_copy_store.py TEXT: copies TEXT as a GTK 3 program does, hands the copy
to the clipboard manager (gtk_clipboard_store) and quits at once, so the
copy outlives it only if the manager read it. Prints "stored" before it quits."""
import sys

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, Gtk  # noqa: E402

clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
clipboard.set_text(sys.argv[1], -1)
clipboard.store()
print('stored', flush=True)
