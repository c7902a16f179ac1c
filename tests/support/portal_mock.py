# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

'''A python-dbusmock template of the desktop portal's inhibitor, as far as the program uses
it: Inhibit returns a request object whose Close lets go. What happened is kept in order and
read with Events(): "Inhibit <window> <flags> <reason>", "Close <request>", and "Gone
<request>" for a request whose caller left the bus still holding it, which the portal then
drops. The parameter "answer" makes it answer with an error ("error") or never ("never").
'''

import dbus
from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Inhibit'
SYSTEM_BUS = False

REQUEST_IFACE = 'org.freedesktop.portal.Request'


def load(mock, parameters):
    mockobject.answer = parameters.get('answer', 'inhibit')
    mockobject.events = []
    mockobject.held = {}
    mockobject.unanswered = []
    mock.AddProperty(MAIN_IFACE, 'version', dbus.UInt32(3))

    def owner_changed(name, old, new):
        if new == '' and old != '':
            for path, sender in list(mockobject.held.items()):
                if sender == old:
                    mockobject.events.append(f'Gone {path}')
                    del mockobject.held[path]

    mock.connection.add_signal_receiver(owner_changed, 'NameOwnerChanged',
                                        'org.freedesktop.DBus', 'org.freedesktop.DBus',
                                        '/org/freedesktop/DBus')


@dbus.service.method(MAIN_IFACE, in_signature='sua{sv}', out_signature='o',
                     sender_keyword='sender', async_callbacks=('reply', 'error'))
def Inhibit(self, window, flags, options, sender, reply, error):
    mockobject.events.append(f'Inhibit {window} {flags} {options.get("reason", "")}')
    if mockobject.answer == 'never':
        mockobject.unanswered.append(reply)
        return
    if mockobject.answer == 'error':
        error(dbus.exceptions.DBusException('not here', name='org.freedesktop.portal.Error.Failed'))
        return
    path = f'/org/freedesktop/portal/desktop/request/{len(mockobject.events)}'
    self.AddObject(path, REQUEST_IFACE, {}, [])
    mockobject.held[path] = sender

    def close(_):
        mockobject.events.append(f'Close {path}')
        mockobject.held.pop(path, None)

    mockobject.objects[path].AddMethod(REQUEST_IFACE, 'Close', '', '', close)
    reply(dbus.ObjectPath(path))


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def Events(_):
    return mockobject.events
