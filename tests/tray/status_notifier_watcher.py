#!/usr/bin/python3
"""A minimal StatusNotifier host for tests: owns org.kde.StatusNotifierWatcher on the session
bus, accepts item registrations, and drives a registered item's menu on command.

Commands on standard input, one per line; answers on standard output, one JSON line each:
  menu            -> {"menu": [[id, label], ...]}
  click LABEL     -> {"clicked": id}
  icon            -> {"icon_name": ..., "icon_theme_path": ..., "title": ...}
Printed unasked: {"ready": true} once the name is owned, {"registered": path} per item.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def say(value):
    sys.stdout.write(json.dumps(value, ensure_ascii=False) + "\n")
    sys.stdout.flush()


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.items = []  # (bus name, object path)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = service if service.startswith("/") else "/StatusNotifierItem"
        name = sender if service.startswith("/") else service
        self.items.append((name, path))
        self.StatusNotifierItemRegistered(name + path)
        say({"registered": path})

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        items = dbus.Array([n + p for n, p in self.items], signature="s")
        return {
            "RegisteredStatusNotifierItems": items,
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    def item_property(self, prop):
        name, path = self.items[-1]
        item = self.bus.get_object(name, path)
        return item.Get(ITEM, prop, dbus_interface=dbus.PROPERTIES_IFACE)

    def menu_entries(self):
        name, _ = self.items[-1]
        menu = self.bus.get_object(name, self.item_property("Menu"))
        _, layout = menu.GetLayout(0, -1, ["label"], dbus_interface=MENU)
        entries = []
        for child in layout[2]:
            entries.append([int(child[0]), str(child[1].get("label", ""))])
        return name, menu, entries

    def command(self, line):
        words = line.strip().split(" ", 1)
        if not words[0]:
            return
        if not self.items:
            say({"error": "no item"})
            return
        if words[0] == "menu":
            say({"menu": self.menu_entries()[2]})
        elif words[0] == "click":
            _, menu, entries = self.menu_entries()
            ids = [entry_id for entry_id, label in entries if label == words[1]]
            if not ids:
                say({"error": "no item labelled " + words[1]})
                return
            menu.Event(ids[0], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                       dbus_interface=MENU)
            say({"clicked": ids[0]})
        elif words[0] == "icon":
            say({"icon_name": str(self.item_property("IconName")),
                 "icon_theme_path": str(self.item_property("IconThemePath")),
                 "title": str(self.item_property("Title"))})
        else:
            say({"error": "unknown command " + words[0]})


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)  # released when collected
    loop = GLib.MainLoop()

    def on_stdin(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        try:
            watcher.command(line)
        except dbus.DBusException as error:
            say({"error": str(error)})
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_stdin)
    say({"ready": True})
    loop.run()
    del name


if __name__ == "__main__":
    main()
