#!/usr/bin/python3
"""Prints what a screen reader finds of a running program through AT-SPI.

    atspitree.py APP [--press BUTTON]

Waits for the application named APP on the accessibility bus and prints its
tree, one object a line: the depth as indentation, then role, name and
description separated by tabs (a tab or line break inside a text is written
as \\t or \\n). With --press, first presses the first push button named
BUTTON through its accessible action, waits for the dialog that opens and
prints the application's tree with the dialog in it.
"""

import sys
import time

import pyatspi


def escaped(text):
    return (text or '').replace('\\', '\\\\').replace('\t', '\\t').replace('\n', '\\n')


def walk(node, depth, lines):
    lines.append('%s%s\t%s\t%s' % ('  ' * depth, node.getRoleName(), escaped(node.name),
                                   escaped(node.description)))
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            walk(child, depth + 1, lines)


def find(node, predicate):
    if predicate(node):
        return node
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        found = find(child, predicate) if child is not None else None
        if found is not None:
            return found
    return None


def application(name, seconds=20):
    desktop = pyatspi.Registry.getDesktop(0)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and app.name == name and app.childCount > 0:
                return app
        time.sleep(0.1)
    sys.exit('no application %r on the accessibility bus' % name)


def main(arguments):
    app = application(arguments[0])
    if len(arguments) == 3 and arguments[1] == '--press':
        button = find(app, lambda node: node.getRoleName() == 'push button' and node.name == arguments[2])
        if button is None:
            sys.exit('no push button %r' % arguments[2])
        actions = button.queryAction()
        names = [actions.getName(index) for index in range(actions.nActions)]
        actions.doAction(names.index('Press') if 'Press' in names else 0)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if find(app, lambda node: node.getRoleName() == 'dialog') is not None:
                break
            time.sleep(0.1)
        else:
            sys.exit('no dialog after pressing %r' % arguments[2])
    lines = []
    walk(app, 0, lines)
    print('\n'.join(lines))


if __name__ == '__main__':
    main(sys.argv[1:])
