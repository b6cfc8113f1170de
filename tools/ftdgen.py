#!/usr/bin/python3
"""Generates code from the FTD field catalogue tables (source/ftd).

  ftdgen.py --data <source/ftd> --out <dir> <emitter>...
  ftdgen.py --data <source/ftd> --check [--constants <table>]
  ftdgen.py --data <source/ftd> --userapi <source/userapi/tables> ...

The tables are loaded and validated first (ftdcatalogue.py; with --userapi
also the user API tables, userapicatalogue.py, against the field tables); any problem
stops the run with a message per problem and exit status 1. Each emitter then
turns the catalogue into files, written under --out at the paths it names.

Emitters:
  structs   internal structures and descriptors, public typedefs and
            structures, layout checks, the test-only list (ftdemit_structs.py)
  userapi   the user API's public header, request builders, response
            dispatcher and the test-only list (userapiemit.py; needs --userapi)
  constants the public header of the resume types and codes, from the
            table given with --constants (ftdemit_constants.py)
  binding   the Python module's constant table, from the same table
            (ftdemit_constants.py)
To add one, write a module with EMITTERS = {name: function(catalogue) ->
{relative path: text}} and list it in EMITTER_MODULES.
"""

import sys

sys.dont_write_bytecode = True  # keep the source tree free of caches

import argparse
import importlib
import os

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import ftdcatalogue  # noqa: E402
import userapicatalogue  # noqa: E402
import ftdemit_constants  # noqa: E402

EMITTER_MODULES = ['ftdemit_structs', 'userapiemit', 'ftdemit_constants']


def emitters():
    table = {}
    for name in EMITTER_MODULES:
        table.update(importlib.import_module(name).EMITTERS)
    return table


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + '.tmp'
    with open(tmp, 'w', encoding='utf-8', newline='\n') as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    table = emitters()
    ap = argparse.ArgumentParser(description='FTD field catalogue generator')
    ap.add_argument('--data', required=True, help='folder holding typedefs.txt and fields/')
    ap.add_argument('--out', help='folder the emitted files go to')
    ap.add_argument('--userapi', help='folder holding the user API tables')
    ap.add_argument('--check', action='store_true', help='only load and validate the tables')
    ap.add_argument('--constants', help='the table of the enumerated constants')
    ap.add_argument('emit', nargs='*', help='emitters to run: %s' % ', '.join(sorted(table)))
    args = ap.parse_args(argv)
    try:
        cat = ftdcatalogue.load(args.data)
    except ftdcatalogue.CatalogueError as e:
        for err in e.errors:
            print('ftdgen: error: %s' % err, file=sys.stderr)
        print('ftdgen: %d error(s) in the field tables' % len(e.errors), file=sys.stderr)
        return 1
    if args.userapi:
        try:
            cat.userapi = userapicatalogue.load(args.userapi, cat)
        except ftdcatalogue.CatalogueError as e:
            for err in e.errors:
                print('ftdgen: error: %s' % err, file=sys.stderr)
            print('ftdgen: %d error(s) in the user API tables' % len(e.errors), file=sys.stderr)
            return 1
    cat.constants_path = args.constants
    if args.constants:
        try:
            ftdemit_constants.load_constants(args.constants)
        except ftdemit_constants.ConstantsError as e:
            for err in e.errors:
                print('ftdgen: error: %s' % err, file=sys.stderr)
            return 1
    if args.check:
        return 0
    if not args.out or not args.emit:
        ap.error('--out and at least one emitter are needed')
    for name in args.emit:
        if name not in table:
            ap.error('unknown emitter %r' % name)
    for name in args.emit:
        for rel, text in table[name](cat).items():
            write(os.path.join(args.out, rel), text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
