# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

'''A python-dbusmock template of the desktop portal's inhibitor, as far as the program uses
it. Inhibit returns its request object, named after the caller and its handle_token as the
portal names it, and then answers through the request's Response signal: 0, the inhibitor
held until the request's Close, or the parameter "response" (1 cancelled, 2 refused, after
which the request is gone). What happened is kept in order and read with Events(): "Inhibit
<window> <flags> <reason>", "Close <request>", and "Gone <request>" for a request whose caller
left the bus still holding it, which the portal then drops. The parameter "answer" makes it
answer the call with an error ("error"), or hold back its answer until Answer() is called:
the call's return and the Response ("never"), or the Response alone ("later").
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
    mockobject.response = dbus.UInt32(parameters.get('response', 0))
    mockobject.events = []
    mockobject.held = {}
    # The calls whose return is held back, and the requests whose Response is.
    mockobject.unanswered = []
    mockobject.unresponded = []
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


def respond(path):
    '''Answers the request through its Response signal, as the portal does once its back end
    has answered; a request that is refused goes.'''
    if path not in mockobject.held:
        return
    mockobject.objects[path].EmitSignal(REQUEST_IFACE, 'Response', 'ua{sv}',
                                        [mockobject.response, dbus.Dictionary({}, 'sv')])
    if mockobject.response != 0:
        del mockobject.held[path]
        mockobject.objects[MAIN_OBJ].RemoveObject(path)


def answer_call(request):
    path, reply = request
    reply(dbus.ObjectPath(path))
    if mockobject.answer == 'later':
        mockobject.unresponded.append(path)
    else:
        respond(path)


@dbus.service.method(MAIN_IFACE, in_signature='sua{sv}', out_signature='o',
                     sender_keyword='sender', async_callbacks=('reply', 'error'))
def Inhibit(self, window, flags, options, sender, reply, error):
    # pylint: disable=too-many-arguments
    mockobject.events.append(f'Inhibit {window} {flags} {options.get("reason", "")}')
    if mockobject.answer == 'error':
        error(dbus.exceptions.DBusException('not here', name='org.freedesktop.portal.Error.Failed'))
        return
    caller = sender[1:].replace('.', '_')
    token = options.get('handle_token', f'mock{len(mockobject.events)}')
    path = f'/org/freedesktop/portal/desktop/request/{caller}/{token}'
    self.AddObject(path, REQUEST_IFACE, {}, [])
    mockobject.held[path] = sender

    def close(_):
        mockobject.events.append(f'Close {path}')
        if mockobject.held.pop(path, None) is not None:
            self.RemoveObject(path)

    mockobject.objects[path].AddMethod(REQUEST_IFACE, 'Close', '', '', close)
    if mockobject.answer == 'never':
        mockobject.unanswered.append((path, reply))
    else:
        answer_call((path, reply))


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def Answer(_):
    '''Gives every answer held back so far.'''
    unanswered, mockobject.unanswered = mockobject.unanswered, []
    unresponded, mockobject.unresponded = mockobject.unresponded, []
    for request in unanswered:
        reply = request[1]
        reply(dbus.ObjectPath(request[0]))
        respond(request[0])
    for path in unresponded:
        respond(path)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def Events(_):
    return mockobject.events
