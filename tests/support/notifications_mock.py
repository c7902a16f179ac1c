# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

'''A python-dbusmock template of a notification daemon that goes wrong: it answers Notify
with an error (the parameter "answer" is "error") or not until Answer() is called ("never"),
which answers every Notify held back with the ids 1, 2 and so on. What it was asked is kept
in order and read with Events(): "Notify <summary>", "CloseNotification <id>".
'''

import dbus
from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'org.freedesktop.Notifications'
MAIN_OBJ = '/org/freedesktop/Notifications'
MAIN_IFACE = 'org.freedesktop.Notifications'
SYSTEM_BUS = False


def load(_, parameters):
    mockobject.answer = parameters.get('answer', 'error')
    mockobject.events = []
    mockobject.unanswered = []
    mockobject.next_id = 1


@dbus.service.method(MAIN_IFACE, in_signature='susssasa{sv}i', out_signature='u',
                     async_callbacks=('reply', 'error'))
def Notify(_, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout,
           reply, error):
    # pylint: disable=too-many-arguments,unused-argument
    mockobject.events.append(f'Notify {summary}')
    if mockobject.answer == 'never':
        mockobject.unanswered.append(reply)
        return
    error(dbus.exceptions.DBusException('no', name='org.freedesktop.Notifications.Error'))


@dbus.service.method(MAIN_IFACE, in_signature='u', out_signature='')
def CloseNotification(_, notification):
    mockobject.events.append(f'CloseNotification {notification}')


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def Answer(_):
    unanswered, mockobject.unanswered = mockobject.unanswered, []
    for reply in unanswered:
        reply(dbus.UInt32(mockobject.next_id))
        mockobject.next_id += 1


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def Events(_):
    return mockobject.events
