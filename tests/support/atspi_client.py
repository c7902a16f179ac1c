# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

'''An assistive technology of the tests', through libatspi as screen readers use it, on the
accessibility bus that AT_SPI_BUS_ADDRESS or the session bus's org.a11y.Bus names.

  atspi_client.py listen EVENT...
      Registers for these events, as a screen reader does, and says "listening" once the
      registry has them; then writes a line for each event that comes, until it is ended: the
      event, its source's role, its source's name and, for a property's change, the property's
      value as the source gives it then, for a state's change, 1 where the state was gained
      and 0 where it was lost, tab-separated.
  atspi_client.py tree APPLICATION WINDOW
      Writes the window of that title of that application, and every object within it, one a
      line: its depth, its role, its name and, where it can be edited, its text, tab-separated,
      the children in their order.
      Exits with 1 where the registry lists no such window.
'''

import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402


def say(line):
    print(line, flush=True)


def listen(events):
    def heard(event):
        source = event.source
        fields = [event.type, source.get_role_name() if source else '-',
                  source.get_name() if source else '-']
        # Qt tells of a new name or description, not what it is: the source is asked.
        if event.type == 'object:property-change:accessible-name':
            fields.append(source.get_name() if source else '-')
        elif event.type == 'object:property-change:accessible-description':
            fields.append(source.get_description() if source else '-')
        elif event.type.startswith('object:property-change:'):
            fields.append(str(event.any_data))
        elif event.type.startswith('object:state-changed:'):
            fields.append(str(event.detail1))
        say('\t'.join(fields))

    listener = Atspi.EventListener.new(heard)
    for event in events:
        if not listener.register(event):
            sys.exit('could not register for %s' % event)
    say('listening')
    Atspi.event_main()


def tree(application, title):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != application:
            continue
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if window is not None and window.get_name() == title:
                write(window, 0)
                return
    sys.exit('no window %s of %s' % (title, application))


def write(accessible, depth):
    fields = [str(depth), accessible.get_role_name(), accessible.get_name()]
    if (accessible.get_state_set().contains(Atspi.StateType.EDITABLE) and
            accessible.get_text_iface() is not None):
        fields.append(Atspi.Text.get_text(accessible, 0, -1))
    say('\t'.join(fields))
    for i in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(i)
        if child is not None:
            write(child, depth + 1)


if __name__ == '__main__':
    Atspi.init()
    if sys.argv[1:2] == ['listen'] and len(sys.argv) > 2:
        listen(sys.argv[2:])
    elif sys.argv[1:2] == ['tree'] and len(sys.argv) == 4:
        tree(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
